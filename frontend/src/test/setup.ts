import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { initialAppData, useStore } from "../lib/store";
import { removePageApiDouble } from "./pageApiDouble";
import { installInPageRenderer } from "./renderWorkerDouble";

// CI machines share two cores among many test files: give the page time to settle before a
// "find" gives up, rather than fail on load.
configure({ asyncUtilTimeout: 5_000 });

// The chat's render worker runs in the test's thread, with nothing kept from another test.
beforeEach(() => {
  installInPageRenderer();
});

// Each test starts with a fresh page: no page API, empty web storage, the store's defaults.
afterEach(() => {
  cleanup();
  removePageApiDouble();
  localStorage.clear();
  useStore.setState({ ...initialAppData }, false);
});
