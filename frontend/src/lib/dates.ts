// Each toLocaleDateString/toLocaleString call makes the engine build a whole date formatter
// (the locale's calendar data and patterns, tens of kilobytes in native memory) that lives until
// the garbage collector runs; a list drawing a few hundred rows called it on every draw and left
// tens of megabytes of the web process's heap behind. One formatter per shape serves them all.

const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale ?? ""}|${JSON.stringify(options)}`;
  let made = formatters.get(key);
  if (!made) {
    made = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, made);
  }
  return made;
}

// What Date's own toLocale*String gives, "Invalid Date" included (a formatter throws on one).
export function formatDate(
  date: Date,
  options: Intl.DateTimeFormatOptions = {},
  locale: string | undefined = undefined,
): string {
  return Number.isNaN(date.getTime()) ? "Invalid Date" : formatter(locale, options).format(date);
}
