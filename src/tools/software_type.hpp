#pragma once
// The design program a tool is written for.
#include <string>
#include <string_view>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace lumivane {

enum class SoftwareType { Blender = 0, SketchUp = 1, Rhino = 2, Revit = 3 };

// "blender", "sketchup", "rhino", "revit": the JSON form and the folder name.
const char* software_type_name(SoftwareType t);
// "Blender", "SketchUp", "Rhino", "Revit": log lines only.
const char* software_display_name(SoftwareType t);
// "tool.rb" for SketchUp, "tool.py" for the others.
const char* software_tool_file(SoftwareType t);
// Exact, case-sensitive match of a wire name.
std::optional<SoftwareType> software_type_from_name(std::string_view name);

template <>
struct JsonRead<SoftwareType> {
  // A wire name, or an object whose only key is a wire name with a null value.
  static Result<SoftwareType> read(const json& v);
};

}  // namespace lumivane
