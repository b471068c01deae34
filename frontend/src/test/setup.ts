import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { initialAppData, useStore } from "../lib/store";
import { removePageApiDouble } from "./pageApiDouble";

// Each test starts with a fresh page: no page API, empty web storage, the store's defaults.
afterEach(() => {
  cleanup();
  removePageApiDouble();
  localStorage.clear();
  useStore.setState({ ...initialAppData }, false);
});
