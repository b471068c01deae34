// The settings page carries its own copy of the program's version, so the About section shows
// it without asking the back end; a test keeps it equal to the build's version.
export const PAGE_VERSION = "0.2.2";
