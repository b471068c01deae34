"""The answers a session about a Revit, Rhino, Blender or SketchUp tool produces, generated
(deterministic, realistic in shape and size) for bench/chat_ordinary.py: whole files in one
fence, a long script as a list's first step, walkthroughs, plans with code in list items,
tables, formulas, diagrams of 5 to 60 steps, answers in Hebrew, Arabic and Japanese, and long
answers that come in many pieces.

Each answer is an `Answer`: its text and what its full drawing shows (code frames, formulas,
diagrams, tables and their cells).
"""

import random
from dataclasses import dataclass, field


@dataclass
class Answer:
    name: str
    text: str = ""
    code: int = 0         # fenced code blocks (diagrams not among them)
    maths: int = 0        # formulas, inline and display
    diagrams: int = 0
    tables: int = 0
    cells: int = 0        # body cells of its tables
    pieces: int = 1       # the messages it comes in
    pause_ms: int = 0     # between them
    warnings: int = 0     # lines on Claude Code's error stream before it
    notes: list = field(default_factory=list)

    def add(self, text):
        self.text += text
        return self

    def fence(self, language, body, indent=""):
        self.code += 1
        lines = [f"```{language}", *body.rstrip("\n").split("\n"), "```"]
        return self.add("".join(indent + line + "\n" if line else "\n" for line in lines) + "\n")

    def diagram(self, body):
        self.diagrams += 1
        return self.add("```mermaid\n" + body.rstrip("\n") + "\n```\n\n")

    def table(self, header, rows):
        self.tables += 1
        self.cells += len(header) * len(rows)
        text = "| " + " | ".join(header) + " |\n|" + "---|" * len(header) + "\n"
        text += "".join("| " + " | ".join(str(c) for c in row) + " |\n" for row in rows)
        return self.add(text + "\n")

    def display(self, formula):
        self.maths += 1
        return self.add(f"$$\n{formula}\n$$\n\n")

    def inline(self, formula):
        # The chat takes a single dollar sign as text (prices, shell variables): inline maths
        # is written between double ones.
        self.maths += 1
        return f"$${formula}$$"


# ---- prose --------------------------------------------------------------------------------

SENTENCES = [
    "The command reads the current selection and works only on the elements the user picked.",
    "Wrap every change to the document in a transaction, otherwise the API refuses the edit.",
    "Keep the geometry in model units and convert to display units only for the report.",
    "The filtered collector is fast because it runs the quick filters in native code first.",
    "If the selection is empty, the tool asks for a pick instead of failing silently.",
    "Store the parameters in a small settings class so the dialog and the command share them.",
    "**Note:** the undo stack treats the whole operation as one step, which users expect.",
    "Use `try`/`finally` so the operation is committed or aborted even when an error occurs.",
    "The add-in manifest must name the full class, including its namespace.",
    "Large scenes are slow when each object is updated separately, so batch the updates.",
    "Modifiers are applied in stack order; apply the bevel before the array to keep the edges sharp.",
    "The script registers its operator and panel so they appear in the sidebar under *Tool*.",
    "Ruby's `start_operation` with `true` as its second argument disables UI updates meanwhile.",
    "In Rhino, `rs.EnableRedraw(False)` makes a loop over thousands of objects much faster.",
    "See the [API reference](https://example.com/api) for the full list of overloads.",
    "A tolerance of `0.001` works for millimetre models; use a larger one for site plans.",
    "The log goes to the journal file, which helps when a user reports a crash.",
    "Name the layers after the levels so that the export keeps the building's structure.",
]


def prose(r, sentences):
    return " ".join(r.choice(SENTENCES) for _ in range(sentences))


# ---- code files ---------------------------------------------------------------------------

def csharp_file(r, lines):
    """A Revit add-in command file of about that many lines."""
    out = ["using System;", "using System.Collections.Generic;", "using System.Linq;", "using Autodesk.Revit.Attributes;",
           "using Autodesk.Revit.DB;", "using Autodesk.Revit.DB.Architecture;", "using Autodesk.Revit.UI;",
           "using Autodesk.Revit.UI.Selection;", "", "namespace RoomTools", "{",
           "    /// <summary>Tags every room on the active level and writes its area to a parameter.</summary>",
           "    [Transaction(TransactionMode.Manual)]", "    [Regeneration(RegenerationOption.Manual)]",
           "    public class TagRoomsCommand : IExternalCommand", "    {",
           "        private const double SquareFeetToSquareMetres = 0.09290304;", ""]
    i = 0
    while len(out) < lines - 3:
        name = f"{r.choice(['Collect', 'Tag', 'Measure', 'Update', 'Check', 'Export'])}{r.choice(['Rooms', 'Walls', 'Doors', 'Levels', 'Sheets', 'Views'])}{i}"
        out += [f"        /// <summary>{prose(r, 1)[:90]}</summary>",
                f"        private static IList<Element> {name}(Document doc, ElementId levelId)", "        {",
                "            var collector = new FilteredElementCollector(doc)",
                f"                .OfCategory(BuiltInCategory.{r.choice(['OST_Rooms', 'OST_Walls', 'OST_Doors', 'OST_Windows'])})",
                "                .WhereElementIsNotElementType();",
                "            var result = new List<Element>();",
                "            foreach (Element element in collector)", "            {",
                "                if (element.LevelId != levelId) continue;",
                f"                Parameter area = element.get_Parameter(BuiltInParameter.{r.choice(['ROOM_AREA', 'HOST_AREA_COMPUTED', 'CURVE_ELEM_LENGTH'])});",
                "                if (area == null || !area.HasValue) continue;",
                f"                double value = area.AsDouble() * SquareFeetToSquareMetres; // step {i}",
                "                if (value < 0.5) continue;", "                result.Add(element);", "            }",
                "            return result;", "        }", ""]
        i += 1
    out += ["        public Result Execute(ExternalCommandData data, ref string message, ElementSet elements)", "        {",
            "            return Result.Succeeded;", "        }", "    }", "}"]
    return "\n".join(out[:lines - 3] + out[-3:])


def python_blender_file(r, lines):
    out = ['"""Adds a parametric shelf to the scene, with a panel in the sidebar."""', "", "import bmesh", "import bpy",
           "from bpy.props import FloatProperty, IntProperty", "from mathutils import Matrix, Vector", "",
           'bl_info = {"name": "Shelf Maker", "blender": (4, 1, 0), "category": "Object"}', ""]
    i = 0
    while len(out) < lines - 12:
        out += [f"def build_part_{i}(mesh, width, depth, height, offset):",
                f'    """{prose(r, 1)[:80]}"""',
                "    bm = bmesh.new()",
                "    bmesh.ops.create_cube(bm, size=1.0)",
                "    for v in bm.verts:",
                f"        v.co = Vector((v.co.x * width, v.co.y * depth, v.co.z * height + offset * {i % 7}))",
                "    bmesh.ops.recalc_face_normals(bm, faces=bm.faces)",
                f"    if len(bm.faces) > {r.randint(4, 12)}:",
                "        bmesh.ops.dissolve_limit(bm, angle_limit=0.01, verts=bm.verts, edges=bm.edges)",
                "    bm.to_mesh(mesh)",
                "    bm.free()",
                f"    return mesh  # part {i}", "", ""]
        i += 1
    out += ["class OBJECT_OT_shelf(bpy.types.Operator):", '    bl_idname = "object.shelf_maker"',
            '    bl_label = "Add Shelf"', "    width: FloatProperty(default=1.2)", "    shelves: IntProperty(default=4)", "",
            "    def execute(self, context):", '        mesh = bpy.data.meshes.new("Shelf")', "        build_part_0(mesh, self.width, 0.3, 0.02, 0.4)",
            "        return {'FINISHED'}", "", "bpy.utils.register_class(OBJECT_OT_shelf)"]
    return "\n".join(out[:lines])


def python_rhino_file(r, lines):
    out = ["# -*- coding: utf-8 -*-", '"""Panels a surface with offset frames (Rhino 8, rhinoscriptsyntax)."""', "",
           "import math", "import rhinoscriptsyntax as rs", "import scriptcontext as sc", "import Rhino.Geometry as rg", ""]
    i = 0
    while len(out) < lines:
        out += [f"def panel_row_{i}(srf, u_count, v_index, depth):",
                f"    # {prose(r, 1)[:76]}",
                "    domain_u = rs.SurfaceDomain(srf, 0)",
                "    domain_v = rs.SurfaceDomain(srf, 1)",
                "    ids = []",
                "    for k in range(u_count):",
                "        u = domain_u[0] + (domain_u[1] - domain_u[0]) * k / float(u_count)",
                f"        v = domain_v[0] + (domain_v[1] - domain_v[0]) * v_index / {r.randint(8, 40)}.0",
                "        point = rs.EvaluateSurface(srf, u, v)",
                "        normal = rs.SurfaceNormal(srf, (u, v))",
                "        frame = rs.AddCircle(rs.PlaneFromNormal(point, normal), depth * 0.5)",
                "        ids.append(frame)",
                f"    rs.ObjectLayer(ids, 'Panels::Row {i}')",
                "    return ids", "", ""]
        i += 1
    return "\n".join(out[:lines])


def ruby_file(r, lines):
    out = ["# Stairs generator for SketchUp: one group per flight, with a dialog for its rise and run.",
           "require 'sketchup.rb'", "require 'extensions.rb'", "", "module Studio", "  module Stairs"]
    i = 0
    while len(out) < lines - 4:
        out += [f"    # {prose(r, 1)[:80]}",
                f"    def self.flight_{i}(entities, origin, steps, rise, run)",
                f"      group = entities.add_group",
                "      steps.times do |k|",
                "        x = origin.x + k * run",
                "        z = origin.z + k * rise",
                "        pts = [[x, 0, z], [x + run, 0, z], [x + run, 1.m, z], [x, 1.m, z]]",
                "        face = group.entities.add_face(pts)",
                f"        face.pushpull(-rise) if face.normal.z < 0 # flight {i}",
                "      end",
                "      group.name = \"Flight #{steps}\"",
                "      group",
                "    end", ""]
        i += 1
    out += ["  end", "end", "", "UI.menu('Extensions').add_item('Stairs') { Studio::Stairs.flight_0(Sketchup.active_model.entities, ORIGIN, 12, 175.mm, 280.mm) }"]
    return "\n".join(out[:lines - 4] + out[-4:])


def xml_file(r, lines):
    """A Revit add-in manifest and its settings, as an XML file of about that many lines."""
    out = ['<?xml version="1.0" encoding="utf-8"?>', "<RevitAddIns>", "  <!-- The room tools, one entry per command. -->"]
    i = 0
    while len(out) < lines - 1:
        out += ['  <AddIn Type="Command">', f"    <Name>{r.choice(['Tag', 'Measure', 'Export', 'Check'])} rooms {i}</Name>",
                f"    <Assembly>RoomTools{i % 4}.dll</Assembly>",
                f"    <FullClassName>RoomTools.Command{i}</FullClassName>",
                f'    <Setting name="offset" value="{r.randint(0, 900)}" unit="mm"/>',
                f"    <Description>{prose(r, 1)[:70].replace('&', 'and')}</Description>", "  </AddIn>"]
        i += 1
    return "\n".join(out[:lines - 1] + ["</RevitAddIns>"])


def json_file(r, lines):
    """A tool's settings as JSON: a list of presets of about that many lines."""
    out = ["{", '  "version": 3,', '  "presets": [']
    i = 0
    while len(out) < lines - 3:
        out += ["    {", f'      "name": "Preset {i}",', f'      "width": {r.randint(100, 2400)},',
                f'      "depth": {r.randint(100, 900)},', f'      "enabled": {r.choice(["true", "false"])},',
                f'      "layers": ["{r.choice(["Walls", "Doors", "Rooms"])}", "Level {i % 9}"],', "    },"]
        i += 1
    return "\n".join(out[:lines - 3] + ["    {}", "  ]", "}"])


def shell_file(r, lines):
    """A build script that renders a folder of scenes, of about that many lines."""
    out = ["#!/usr/bin/env bash", "# Renders every scene of the project with the tool applied.", "set -euo pipefail", ""]
    i = 0
    while len(out) < lines:
        out += [f"render_{i}() {{", f'  local scene="scenes/part_{i:04d}.blend"',
                f'  if [[ ! -f "$scene" ]]; then echo "missing $scene" >&2; return 1; fi',
                f'  blender --background "$scene" --python tools/apply.py -- --offset {r.randint(1, 90)} --out "out/{i}"',
                f'  echo "rendered $scene ($(date +%s))"', "}", ""]
        i += 1
    return "\n".join(out[:lines])


FILES = {"csharp": csharp_file, "python": python_blender_file, "rhino": python_rhino_file, "ruby": ruby_file,
         "xml": xml_file, "json": json_file, "shell": shell_file}
LANGUAGE = {"csharp": "csharp", "python": "python", "rhino": "python", "ruby": "ruby", "xml": "xml", "json": "json",
            "shell": "bash"}


def whole_file(kind, lines, seed):
    r = random.Random(seed)
    a = Answer(f"{kind}-file-{lines}-lines")
    a.add(f"Here is the whole file ({lines} lines). {prose(r, 2)}\n\n")
    a.fence(LANGUAGE[kind], FILES[kind](r, lines))
    a.add(f"{prose(r, 3)}\n")
    return a


def script_as_first_step(seed):
    r = random.Random(seed)
    a = Answer("blender-600-lines-as-step-1")
    a.add("To add the shelf tool:\n\n1. Save this script as `shelf_maker.py`:\n\n")
    a.fence("python", python_blender_file(r, 600), indent="   ")
    a.add("2. In Blender, open *Edit > Preferences > Add-ons* and install the file.\n"
          "3. Enable **Shelf Maker**; the panel appears in the sidebar (`N`).\n\n" + prose(r, 2) + "\n")
    return a


SNIPPETS = {
    "python": lambda r, i, n: "\n".join(["import bpy", ""] + [
        f"obj_{k} = bpy.data.objects.get('Part.{i:03d}.{k}')\nif obj_{k}: obj_{k}.location.z += {r.randint(1, 9)} * 0.1"
        for k in range(n // 2)]),
    "csharp": lambda r, i, n: "\n".join([f"using (var t = new Transaction(doc, \"Step {i}\"))", "{", "    t.Start();"] + [
        f"    wall{k}.get_Parameter(BuiltInParameter.WALL_BASE_OFFSET).Set({r.randint(0, 900)} / 304.8);"
        for k in range(n - 4)] + ["    t.Commit();", "}"]),
    "ruby": lambda r, i, n: "\n".join(["model = Sketchup.active_model", f"model.start_operation('Step {i}', true)"] + [
        f"model.entities.grep(Sketchup::Face).each {{ |f| f.pushpull({k}.mm) if f.normal.z > 0 }}" for k in range(n - 3)]
        + ["model.commit_operation"]),
    "bash": lambda r, i, n: "\n".join([f"blender --background scene_{i}.blend --python tools/step_{i}.py -- --out out/{k}"
                                       for k in range(n)]),
    "json": lambda r, i, n: "{\n" + ",\n".join(f'  "setting_{k}": {r.randint(0, 100)}' for k in range(n)) + "\n}",
}


def walkthrough(kb, blocks, seed, name=None):
    """A walkthrough of about kb KB with that many code blocks: headings, prose, lists, code."""
    r = random.Random(seed)
    a = Answer(name or f"walkthrough-{kb}KB-{blocks}-blocks")
    a.add(f"# Building the tool step by step\n\n{prose(r, 3)}\n\n")
    per = kb * 1000 // blocks
    for i in range(blocks):
        start = len(a.text)
        a.add(f"## Step {i + 1}: {r.choice(['Collect', 'Filter', 'Measure', 'Write', 'Check', 'Export'])} "
              f"the {r.choice(['rooms', 'walls', 'faces', 'objects', 'layers', 'sheets'])}\n\n{prose(r, 3)}\n\n")
        a.add(f"- {prose(r, 1)}\n- {prose(r, 1)}\n\n")
        language = r.choice(list(SNIPPETS))
        room = max(6, (per - (len(a.text) - start) - 200) // 60)
        a.fence(language, SNIPPETS[language](r, i, min(room, 60)))
        while len(a.text) - start < per - 150:
            a.add(prose(r, 2) + "\n\n")
    a.add("That is the whole tool. " + prose(r, 2) + "\n")
    return a


def plan_with_code(seed, steps=8):
    r = random.Random(seed)
    a = Answer(f"plan-{steps}-steps-code-in-items")
    a.add("## Plan\n\n")
    for i in range(steps):
        a.add(f"{i + 1}. **{r.choice(['Read', 'Create', 'Update', 'Test', 'Package'])} "
              f"{r.choice(['the settings', 'the geometry', 'the dialog', 'the export', 'the add-in'])}.** "
              f"{prose(r, 2)}\n\n")
        language = r.choice(["python", "csharp", "ruby"])
        a.fence(language, SNIPPETS[language](r, i, 8), indent="   ")
        a.add(f"   - {prose(r, 1)}\n   - Check: `{r.choice(['rs.Redraw()', 'doc.Regenerate()', 'bpy.ops.wm.save_mainfile()'])}`\n\n")
    return a


def tables(seed):
    r = random.Random(seed)
    a = Answer("tables-parameters-and-comparison")
    a.add("The parameters the tool reads:\n\n")
    a.table(["Parameter", "Type", "Default", "Meaning"],
            [[f"`{r.choice(['Width', 'Depth', 'Offset', 'Count', 'Angle'])}{i}`", r.choice(["double", "int", "string"]),
              r.randint(0, 500), prose(r, 1)[:60]] for i in range(30)])
    a.add("And how the four programs compare:\n\n")
    a.table(["Task", "Revit", "Rhino", "Blender", "SketchUp", "Notes"],
            [[f"Task {i}", "`FilteredElementCollector`", "`rs.ObjectsByType`", "`bpy.data.objects`",
              "`entities.grep`", "**same idea**"] for i in range(12)])
    return a


def formulas(seed):
    r = random.Random(seed)
    a = Answer("formulas-transforms")
    theta = a.inline("\\theta")
    axis = a.inline("z")
    a.add(f"The rotation about the {axis} axis by {theta} is\n\n")
    a.display("R_z(\\theta) = \\begin{pmatrix} \\cos\\theta & -\\sin\\theta & 0 \\\\ \\sin\\theta & \\cos\\theta & 0 "
              "\\\\ 0 & 0 & 1 \\end{pmatrix}")
    moved = a.inline("p' = R_z(\\theta)\\,p + t")
    a.add(f"and a point moves to {moved}. The area of a polygon is\n\n")
    a.display("A = \\frac{1}{2}\\left|\\sum_{i=0}^{n-1} (x_i y_{i+1} - x_{i+1} y_i)\\right|")
    rule, slope = a.inline("2r + g = 63\\,\\text{cm}"), a.inline("\\alpha = \\arctan(r / g)")
    a.add(f"{prose(r, 2)} The stair rule is {rule}, and the slope {slope}.\n\n")
    a.display("\\kappa = \\frac{|x'y'' - y'x''|}{(x'^2 + y'^2)^{3/2}}")
    return a


def flowchart(n, direction="TD"):
    a = Answer(f"flowchart-{direction}-{n}-steps")
    verbs = ["Read settings", "Pick level", "Collect rooms", "Check area", "Tag room", "Write report", "Save file",
             "Ask user", "Skip element", "Log warning"]
    body = [f"flowchart {direction}", "    start([Start]) --> s0"]
    for i in range(n - 2):
        body.append(f"    s{i}[\"{verbs[i % len(verbs)]} {i + 1}\"] --> s{i + 1}")
        if i % 5 == 4:
            body.append(f"    s{i} -.->|retry| s{i - 3}")
    body.append(f"    s{n - 2} --> done([Done])")
    a.add(f"The command's flow ({n} steps):\n\n")
    return a.diagram("\n".join(body))


def class_diagram(n):
    a = Answer(f"class-diagram-{n}-classes")
    names = ["Command", "Settings", "RoomTagger", "AreaReport", "Selection", "LevelFilter", "Exporter", "Dialog",
             "Logger", "UnitConverter", "Transaction", "Document", "Element", "Room", "Wall", "Door", "Window",
             "Sheet", "View", "Family", "Parameter", "Schedule", "Material", "Phase"]
    body = ["classDiagram"]
    for i in range(n):
        c = names[i % len(names)] + ("" if i < len(names) else str(i))
        body += [f"    class {c} {{", f"        +string Name", f"        +int Id", f"        +Run(doc) bool",
                 f"        -validate() void", "    }"]
        if i:
            parent = names[(i - 1) // 2 % len(names)]
            body.append(f"    {parent} {'<|--' if i % 3 == 0 else '-->'} {c}")
    a.add(f"The classes of the add-in ({n}):\n\n")
    return a.diagram("\n".join(body))


def er_diagram(n):
    a = Answer(f"er-diagram-{n}-tables")
    tables_ = ["PROJECT", "LEVEL", "ROOM", "WALL", "DOOR", "WINDOW", "SHEET", "VIEW", "MATERIAL", "PHASE"]
    body = ["erDiagram"]
    for i in range(n):
        t = tables_[i % len(tables_)] + ("" if i < len(tables_) else str(i))
        body += [f"    {t} {{", "        int id PK", "        string name", "        double area",
                 f"        int parent_id FK", "    }"]
        if i:
            body.append(f"    {tables_[(i - 1) // 2]} ||--o{{ {t} : contains")
    a.add(f"The export database ({n} tables):\n\n")
    return a.diagram("\n".join(body))


def state_diagram(n):
    a = Answer(f"state-diagram-{n}-states")
    body = ["stateDiagram-v2", "    [*] --> S0"]
    for i in range(n - 1):
        body.append(f"    S{i} --> S{i + 1} : step {i + 1}")
        if i % 4 == 3:
            body.append(f"    S{i} --> S{i - 2} : undo")
    body.append(f"    S{n - 1} --> [*]")
    a.add(f"The tool's states ({n}):\n\n")
    return a.diagram("\n".join(body))


def sequence_diagram(n):
    a = Answer(f"sequence-diagram-{n}-messages")
    actors = ["User", "Dialog", "Command", "Document", "Exporter"]
    body = ["sequenceDiagram"] + [f"    participant {x}" for x in actors]
    for i in range(n):
        x, y = actors[i % 5], actors[(i + 1) % 5]
        body.append(f"    {x}->>{y}: call {i + 1}")
    a.add("How one run goes:\n\n")
    return a.diagram("\n".join(body))


def gantt_plan():
    a = Answer("gantt-plan-10-tasks")
    body = ["gantt", "    title Add-in release", "    dateFormat YYYY-MM-DD", "    section Build"]
    for i in range(10):
        body.append(f"    Task {i + 1} :t{i}, {'2026-01-05' if i == 0 else f'after t{i - 1}'}, {2 + i % 4}d")
    a.add("The schedule:\n\n")
    return a.diagram("\n".join(body))


HEBREW = ("כדי להוסיף את הכלי, פתחו את מנהל התוספים ובחרו את הקובץ. הפקודה קוראת את הבחירה הנוכחית ועובדת רק על "
          "האלמנטים שהמשתמש בחר. אם הבחירה ריקה, הכלי מבקש לבחור אלמנט במקום להיכשל. ")
ARABIC = ("لإضافة الأداة، افتح مدير الإضافات واختر الملف. يقرأ الأمر التحديد الحالي ويعمل فقط على العناصر التي اختارها "
          "المستخدم. إذا كان التحديد فارغًا، تطلب الأداة اختيار عنصر بدلاً من الفشل. ")
JAPANESE = ("ツールを追加するには、アドインマネージャーを開いてファイルを選択します。コマンドは現在の選択を読み取り、"
            "ユーザーが選んだ要素だけを処理します。選択が空の場合は、失敗せずに要素の選択を求めます。")

# As answers in those languages come: Markdown, the program's own English terms and numbers
# among the words (a change of writing direction at each), vowel marks now and then.
HEBREW_MARKDOWN = ("## התקנת הכלי\n\n1. פתחו את **Extensions > Stairs** בתפריט של SketchUp 2024.\n"
                   "2. הגדירו את `rise` ל־175 מ״מ ואת `run` ל־280 מ״מ.\n3. לחצו על **אישור**; הכלי יוצר קבוצה "
                   "אחת לכל גרם מדרגות.\n\nשִׂימוּ לֵב: אם הבחירה ריקה, הכלי מבקש לבחור משטח (Face) במקום להיכשל. ")
ARABIC_MARKDOWN = ("## تثبيت الأداة\n\n1. افتح **Add-ins > Room Tools** في Revit 2025.\n2. اضبط `Offset` على 300 "
                   "مم.\n3. اضغط **موافق**؛ تضع الأداة علامة على كل غرفة في المستوى الحالي.\n\nمُلاحَظة: إذا كان "
                   "التحديد فارغًا، تطلب الأداة اختيار عنصر. ")
JAPANESE_MARKDOWN = ("## ツールの導入\n\n1. Blender 4.1 で **Edit > Preferences > Add-ons** を開きます。\n"
                     "2. `shelf_maker.py` をインストールし、幅を 1.2 m に設定します。\n3. **OK** を押すと、"
                     "サイドバー（`N`）にパネルが表示されます。\n\n注意：選択が空の場合は要素の選択を求めます。")


def script_answer(name, sentence, chars, code=False):
    a = Answer(name)
    text = ""
    while len(text) < chars:
        text += sentence
    a.add(text[:chars].rstrip() + "\n\n")
    if code:
        a.add("- " + sentence[:60] + "\n- `bpy.ops.object.select_all(action='SELECT')`\n\n")
        a.fence("python", "import bpy\n\nfor obj in bpy.context.selected_objects:\n    obj.scale *= 2\n")
        a.add(sentence[:120] + "\n")
    return a


def mixed(seed):
    r = random.Random(seed)
    a = Answer("mixed-everything")
    a.add(f"# Summary\n\n{prose(r, 3)}\n\n")
    a.table(["Step", "Call", "Result"], [[i, f"`op_{i}()`", "**ok**"] for i in range(6)])
    a.fence("python", python_blender_file(r, 40))
    offset = a.inline("d = w / (n + 1)")
    a.add(f"The offset is {offset}.\n\n")
    flow = flowchart(7, "LR")
    a.add(flow.text.split("\n\n", 1)[1])
    a.diagrams += 1
    a.add(prose(r, 2) + "\n")
    return a


def log_answer(lines, seed):
    """A run's log quoted whole in a fence: the failing end is the part that matters."""
    r = random.Random(seed)
    a = Answer(f"log-{lines}-lines")
    a.add("Here is the whole log of the failing run:\n\n")
    body = [f"2026-12-16 10:{i // 60 % 60:02d}:{i % 60:02d}.{r.randint(0, 999):03d} INFO  "
            f"{r.choice(['rooms', 'walls', 'export', 'tags'])}: {prose(r, 1)[:70]} (element {r.randint(1000, 99999)})"
            for i in range(lines - 1)]
    body.append("2026-12-16 11:59:59.999 ERROR export: the sheet 'A-101' has no title block (the last line)")
    a.fence("", "\n".join(body))
    a.add("The error is in the last line: the sheet has no title block.\n")
    return a


def many_formulas(seed, count=60):
    """An explanation of a tool's maths with `count` everyday formulas, inline and displayed."""
    r = random.Random(seed)
    a = Answer(f"formulas-{count}")
    inline = ["\\theta", "q = w + xi + yj + zk", "\\|q\\| = 1", "t \\in [0, 1]", "N_{i,p}(u)", "w_i > 0",
              "p' = R\\,p + t", "\\alpha = \\arctan(r / g)", "A = \\tfrac{1}{2}|u \\times v|", "k = n - p - 1"]
    display = [
        "R_z(\\theta) = \\begin{pmatrix} \\cos\\theta & -\\sin\\theta & 0 \\\\ \\sin\\theta & \\cos\\theta & 0 "
        "\\\\ 0 & 0 & 1 \\end{pmatrix}",
        "q \\otimes p = (w_q w_p - \\vec q \\cdot \\vec p,\\; w_q \\vec p + w_p \\vec q + \\vec q \\times \\vec p)",
        "\\operatorname{slerp}(q_0, q_1; t) = \\frac{\\sin((1-t)\\Omega)}{\\sin\\Omega} q_0 + "
        "\\frac{\\sin(t\\Omega)}{\\sin\\Omega} q_1",
        "C(u) = \\frac{\\sum_{i=0}^{n} N_{i,p}(u)\\, w_i P_i}{\\sum_{i=0}^{n} N_{i,p}(u)\\, w_i}",
        "N_{i,p}(u) = \\frac{u - u_i}{u_{i+p} - u_i} N_{i,p-1}(u) + \\frac{u_{i+p+1} - u}{u_{i+p+1} - u_{i+1}} N_{i+1,p-1}(u)",
        "A = \\frac{1}{2}\\left|\\sum_{i=0}^{n-1} (x_i y_{i+1} - x_{i+1} y_i)\\right|",
        "\\kappa = \\frac{|x'y'' - y'x''|}{(x'^2 + y'^2)^{3/2}}",
        "M = T\\,R\\,S = \\begin{pmatrix} R S & t \\\\ 0 & 1 \\end{pmatrix}",
    ]
    a.add("# The maths behind the tool\n\n")
    while a.maths < count:
        a.add(f"{prose(r, 1)} With {a.inline(r.choice(inline))} and {a.inline(r.choice(inline))}, {prose(r, 1)}\n\n")
        if a.maths < count:
            a.display(r.choice(display))
    return a


def nine_diagrams():
    """One answer with a diagram of each of nine kinds."""
    a = Answer("diagrams-nine-kinds")
    a.add("The tool in nine pictures.\n\n")
    for body in [
        "flowchart TD\n  A[Pick rooms] --> B{Any left?}\n  B -->|yes| C[Tag room]\n  C --> B\n  B -->|no| D[Report]",
        "sequenceDiagram\n  User->>Tool: Run\n  Tool->>Revit: Collect rooms\n  Revit-->>Tool: 42 rooms\n  Tool-->>User: Report",
        "classDiagram\n  class Room {\n    +double Area\n    +Tag()\n  }\n  class Level\n  Level \"1\" --> \"*\" Room",
        "stateDiagram-v2\n  [*] --> Idle\n  Idle --> Tagging: run\n  Tagging --> Done: all tagged\n  Done --> [*]",
        "erDiagram\n  LEVEL ||--o{ ROOM : holds\n  ROOM ||--|{ TAG : has\n  ROOM {\n    string name\n    float area\n  }",
        "gantt\n  title The tool's release\n  dateFormat YYYY-MM-DD\n  section Build\n  Tagging :a1, 2026-01-05, 10d\n"
        "  Report :after a1, 5d\n  section Test\n  In Revit 2025 :2026-01-20, 7d",
        "pie title Where the time goes\n  \"Collect\" : 45\n  \"Tag\" : 35\n  \"Report\" : 20",
        "mindmap\n  root((Room tools))\n    Tagging\n      Areas\n      Names\n    Reports\n      Sheets\n      CSV",
        "timeline\n  title Versions\n  2025 : First release\n  2026 : Tags by level : Reports",
    ]:
        a.diagram(body)
    return a


def big_table(rows, seed):
    r = random.Random(seed)
    a = Answer(f"table-{rows}-rows")
    a.add(f"All {rows} rooms the tool read:\n\n")
    a.table(["Room", "Level", "Area (m²)", "Note"],
            [[f"Room {i}", f"Level {i % 12}", f"{r.uniform(4, 90):.2f}", prose(r, 1)[:40]] for i in range(rows)])
    return a


def guide(seed):
    """A 42 KB guide with 14 code blocks: sections of prose, steps and code."""
    a = walkthrough(42, 14, seed, "guide-42KB-14-blocks")
    return a


def after_warnings(count, seed):
    """A plan that comes after `count` warning lines on Claude Code's error stream."""
    a = plan_with_code(seed, 4)
    a.name, a.warnings = f"plan-after-{count}-warning-lines", count
    return a


def short_answer():
    return Answer("short-prose").add("The tool is saved. Run it from **Extensions > Stairs**; it asks for the rise "
                                      "and the run, then draws one flight per level.\n")


def streamed(answer, pieces, pause_ms):
    answer.name = f"{answer.name}-streamed-{pieces}-pieces"
    answer.pieces, answer.pause_ms = pieces, pause_ms
    return answer


def answers():
    """The answers, in the order they are sent."""
    return [
        short_answer(),
        whole_file("csharp", 300, 1), whole_file("csharp", 600, 2), whole_file("csharp", 700, 3),
        whole_file("python", 300, 4), whole_file("python", 600, 5), whole_file("rhino", 700, 6),
        whole_file("ruby", 300, 7), whole_file("ruby", 700, 8),
        script_as_first_step(9),
        walkthrough(20, 20, 10), walkthrough(30, 20, 11), walkthrough(55, 40, 12), walkthrough(60, 40, 13),
        plan_with_code(14), tables(15), formulas(16),
        flowchart(5), flowchart(19), class_diagram(12), er_diagram(10), state_diagram(15), class_diagram(24),
        flowchart(60), sequence_diagram(12), gantt_plan(),
        script_answer("hebrew-560-characters", HEBREW, 560),
        script_answer("arabic-560-characters", ARABIC, 560),
        script_answer("japanese-560-characters", JAPANESE, 560),
        script_answer("hebrew-with-code", HEBREW, 900, code=True),
        script_answer("hebrew-markdown", HEBREW_MARKDOWN, 560),
        script_answer("arabic-markdown", ARABIC_MARKDOWN, 560),
        script_answer("japanese-markdown", JAPANESE_MARKDOWN, 560),
        mixed(17),
        streamed(walkthrough(30, 20, 18, "walkthrough-30KB"), 40, 50),
        streamed(plan_with_code(19, 12), 24, 80),
        streamed(walkthrough(20, 12, 21, "walkthrough-20KB"), 60, 30),
        whole_file("csharp", 1200, 22), whole_file("python", 900, 23), whole_file("ruby", 1500, 24),
        whole_file("xml", 800, 25), whole_file("json", 1000, 26), whole_file("shell", 1000, 27),
        whole_file("csharp", 3000, 28), whole_file("python", 3000, 29),
        many_formulas(30), log_answer(3_000, 31), log_answer(10_000, 32), nine_diagrams(),
        big_table(200, 33), guide(34), after_warnings(1_000, 35), after_warnings(20_000, 36),
    ]
