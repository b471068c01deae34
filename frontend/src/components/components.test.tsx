import { render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import { SoftwareLogo } from "./SoftwareLogo";
import { SOFTWARE_TYPES, softwareDisplayName } from "./softwareNames";

it("names each design program as users know it", () => {
  expect(SOFTWARE_TYPES.map(softwareDisplayName)).toEqual(["Blender", "SketchUp", "Rhino", "Revit"]);
  expect(softwareDisplayName("archicad")).toBe("archicad");
});

it("shows our own badge per program and a neutral one for others", () => {
  render(
    <>
      <SoftwareLogo software="sketchup" size={32} />
      <SoftwareLogo software="unity" />
    </>,
  );
  expect(screen.getByRole("img", { name: "SketchUp" })).toHaveAttribute("src", "/software-logos/sketchup.svg");
  expect(screen.getByRole("img", { name: "unity" })).toHaveTextContent("un");
});
