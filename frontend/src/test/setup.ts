import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { initialAppData, useStore } from "../lib/store";
import { removePageApiDouble } from "./pageApiDouble";
import { installInPageRenderer } from "./renderWorkerDouble";

// CI machines share their cores among many test files, and often other work besides: a "find"
// gives up only on a hang, never because the machine is busy.
configure({ asyncUtilTimeout: 60_000 });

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
