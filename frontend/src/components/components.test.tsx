import { render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import { SoftwareLogo } from "./SoftwareLogo";
import { SOFTWARE_TYPES, softwareDisplayName } from "./softwareNames";

it("names each design program as users know it", () => {
  expect(SOFTWARE_TYPES.map(softwareDisplayName)).toEqual(["Blender", "SketchUp", "Rhino", "Revit"]);
});

it.each([
  ["REVIT", "Revit"],
  ["SketchUP", "SketchUp"],
  ["archicad", "archicad"],
  ["", ""],
  // Names that a plain object would answer from its prototype.
  ["toString", "toString"],
  ["constructor", "constructor"],
  ["__proto__", "__proto__"],
  ["hasOwnProperty", "hasOwnProperty"],
])("the display name of %j is %j", (wire, shown) => {
  expect(softwareDisplayName(wire)).toBe(shown);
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
