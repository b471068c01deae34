import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { initialAppData, useStore } from "../lib/store";
import { removePageApiDouble } from "./pageApiDouble";

// CI machines share two cores among many test files: give the page time to settle before a
// "find" gives up, rather than fail on load.
configure({ asyncUtilTimeout: 5_000 });

// Each test starts with a fresh page: no page API, empty web storage, the store's defaults.
afterEach(() => {
  cleanup();
  removePageApiDouble();
  localStorage.clear();
  useStore.setState({ ...initialAppData }, false);
});
