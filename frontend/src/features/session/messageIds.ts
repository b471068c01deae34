// Chat entries are keyed by their creation time in milliseconds (with a prefix for some
// kinds). Two entries made in the same millisecond would share a key, so a clash moves the
// later one on by a millisecond.
let last = 0;

export function newMessageId(prefix = "", now: number = Date.now()): { id: string; timestamp: number } {
  const stamp = now > last ? now : last + 1;
  last = stamp;
  return { id: `${prefix}${stamp}`, timestamp: now };
}
