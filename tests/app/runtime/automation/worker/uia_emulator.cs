// A stand-in for the part of System.Windows.Automation (UIAutomationClient and UIAutomationTypes)
// and of user32 that the UI-automation worker script uses, backed by one scripted desktop that a
// test writes as a JSON file. The desktop is read again whenever the file changes (tests change it
// only between requests), and every call the script makes is appended to the desktop's call log,
// one line each, written at once so that it survives a killed worker.
//
// Desktop file:
//   { "log": path, "front": hwnd, "focus": element id, "scan_ms": delay of each tree search,
//     "front_on_scan": hwnd put in front by the first tree search,
//     "windows": [ { "hwnd", "pid", "name", "owner", "popup", "modal", "tree": [element...] } ] }
// Element:
//   { "id", "name", "help", "type", "enabled", "offscreen", "password", "rect": [l, t, w, h],
//     "selected", "aria", "patterns": ["Invoke", "ExpandCollapse", "SelectionItem", "Toggle",
//     "Window"], "hidden", "vanish", "modal", "children": [...],
//     "on": { "invoke" | "expand" | "select" | "toggle": effect } }
// An element with "hidden" is absent until an effect reveals it; one with "vanish" raises
// ElementNotAvailableException on every read once a search has returned it. An effect is
//   { "reveal": [ids], "after_ms": N, "hide": [ids], "front": hwnd, "wait_ms": N }
// where wait_ms makes the call itself take that long (a client that reacts slowly).
using System;
using System.Collections;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.Json;
using System.Threading;

namespace System.Windows {
public struct Rect {
  public Rect(double x, double y, double width, double height) {
    X = x; Y = y; Width = width; Height = height;
  }
  public double X { get; }
  public double Y { get; }
  public double Width { get; }
  public double Height { get; }
  public double Left { get { return X; } }
  public double Top { get { return Y; } }
  public double Right { get { return X + Width; } }
  public double Bottom { get { return Y + Height; } }
}
}

namespace Corvane {
// The script's three user32 functions.
public static class User32 {
  public static IntPtr GetForegroundWindow() {
    var d = Emulation.Desktop.Refresh();
    d.Note("GetForegroundWindow");
    return new IntPtr(d.Front);
  }
  public static IntPtr GetAncestor(IntPtr hwnd, uint flags) {
    var d = Emulation.Desktop.Current();
    d.Note("GetAncestor " + hwnd.ToInt64() + " " + flags);
    var w = d.Window(hwnd.ToInt64());
    if (w == null) return IntPtr.Zero;
    if (flags != 3) return hwnd;
    // The root owner: follow the owner chain to its end.
    var root = w;
    for (int i = 0; i < 64 && root.Owner != 0 && d.Window(root.Owner) != null; i++) root = d.Window(root.Owner);
    return new IntPtr(root.Hwnd);
  }
  public static IntPtr GetLastActivePopup(IntPtr hwnd) {
    var d = Emulation.Desktop.Current();
    d.Note("GetLastActivePopup " + hwnd.ToInt64());
    var w = d.Window(hwnd.ToInt64());
    if (w == null) return IntPtr.Zero;
    return new IntPtr(w.Popup != 0 ? w.Popup : w.Hwnd);
  }
}
}

namespace Corvane.Emulation {
using System.Windows.Automation;

public sealed class Node {
  public string Id = "";
  public string Name = "";
  public string Help = "";
  public ControlType Type = ControlType.Custom;
  public bool Enabled = true, Offscreen, Password, Selected, Hidden, Vanish, Modal, Found;
  public string Aria;
  public double[] Rect = { 0, 0, 0, 0 };
  public HashSet<string> Patterns = new HashSet<string>();
  public Dictionary<string, JsonElement> On = new Dictionary<string, JsonElement>();
  public List<Node> Children = new List<Node>();
  public Node Parent;
  public WindowInfo Window;
  public long RevealAt = -1;  // milliseconds on the desktop's clock, -1 while not revealed
}

public sealed class WindowInfo {
  public long Hwnd, Owner, Popup;
  public int Pid;
  public Node Root;
}

public sealed class Desktop {
  static readonly object Gate = new object();
  static Desktop current;
  static string path;
  static string text;

  public long Front;
  public string Focus;
  public int ScanMs;
  public long FrontOnScan;
  bool scanned;
  string log;
  public readonly List<WindowInfo> Windows = new List<WindowInfo>();
  public readonly Dictionary<string, Node> ById = new Dictionary<string, Node>();
  readonly Stopwatch clock = Stopwatch.StartNew();

  // Called by the preamble before the script runs.
  public static void Use(string file) {
    path = file;
    Refresh();
  }

  public static Desktop Current() {
    lock (Gate) return current ?? Refresh();
  }

  // The desktop as the file describes it now: read again when the file has changed. The script
  // asks for the window in front first in every request, which is when this runs.
  public static Desktop Refresh() {
    lock (Gate) {
      string now = File.ReadAllText(path);
      if (current == null || now != text) {
        text = now;
        current = Parse(now);
        current.Note("desktop");
      }
      return current;
    }
  }

  public void Note(string line) {
    if (string.IsNullOrEmpty(log)) return;
    lock (Gate) File.AppendAllText(log, line + "\n", new UTF8Encoding(false));
  }

  public long Now { get { return clock.ElapsedMilliseconds; } }

  public WindowInfo Window(long hwnd) {
    return Windows.FirstOrDefault(w => w.Hwnd == hwnd);
  }

  public bool Present(Node n) {
    return !n.Hidden || (n.RevealAt >= 0 && Now >= n.RevealAt);
  }

  public void Scan() {
    if (ScanMs > 0) Thread.Sleep(ScanMs);
    if (!scanned && FrontOnScan != 0) Front = FrontOnScan;
    scanned = true;
  }

  // What an action on the element does.
  public void Act(Node n, string action) {
    Note(action + " " + n.Id);
    JsonElement effect;
    if (!n.On.TryGetValue(action, out effect)) return;
    JsonElement v;
    if (effect.TryGetProperty("wait_ms", out v)) Thread.Sleep(v.GetInt32());
    long at = Now + (effect.TryGetProperty("after_ms", out v) ? v.GetInt64() : 0);
    if (effect.TryGetProperty("reveal", out v)) {
      foreach (var id in v.EnumerateArray()) ById[id.GetString()].RevealAt = at;
    }
    if (effect.TryGetProperty("hide", out v)) {
      foreach (var id in v.EnumerateArray()) {
        var h = ById[id.GetString()];
        h.Hidden = true;
        h.RevealAt = -1;
      }
    }
    if (effect.TryGetProperty("front", out v)) Front = v.GetInt64();
  }

  static Desktop Parse(string json) {
    var d = new Desktop();
    using (var doc = JsonDocument.Parse(json, new JsonDocumentOptions { MaxDepth = 4096 })) {
      var r = doc.RootElement;
      JsonElement v;
      if (r.TryGetProperty("log", out v)) d.log = v.GetString();
      if (r.TryGetProperty("front", out v)) d.Front = v.GetInt64();
      if (r.TryGetProperty("focus", out v)) d.Focus = v.GetString();
      if (r.TryGetProperty("scan_ms", out v)) d.ScanMs = v.GetInt32();
      if (r.TryGetProperty("front_on_scan", out v)) d.FrontOnScan = v.GetInt64();
      if (r.TryGetProperty("windows", out v)) {
        foreach (var w in v.EnumerateArray()) d.AddWindow(w);
      }
    }
    return d;
  }

  void AddWindow(JsonElement w) {
    var info = new WindowInfo();
    JsonElement v;
    info.Hwnd = w.GetProperty("hwnd").GetInt64();
    info.Pid = w.TryGetProperty("pid", out v) ? v.GetInt32() : 1;
    if (w.TryGetProperty("owner", out v)) info.Owner = v.GetInt64();
    if (w.TryGetProperty("popup", out v)) info.Popup = v.GetInt64();
    var root = new Node();
    root.Id = "window:" + info.Hwnd;
    root.Name = w.TryGetProperty("name", out v) ? v.GetString() : "";
    root.Type = ControlType.Window;
    root.Patterns.Add("Window");
    root.Modal = w.TryGetProperty("modal", out v) && v.GetBoolean();
    root.Window = info;
    info.Root = root;
    if (w.TryGetProperty("tree", out v)) {
      foreach (var c in v.EnumerateArray()) root.Children.Add(AddNode(c, root, info));
    }
    Windows.Add(info);
    ById[root.Id] = root;
  }

  Node AddNode(JsonElement e, Node parent, WindowInfo window) {
    var n = new Node { Parent = parent, Window = window };
    JsonElement v;
    if (e.TryGetProperty("name", out v)) n.Name = v.GetString();
    n.Id = e.TryGetProperty("id", out v) ? v.GetString() : n.Name;
    if (e.TryGetProperty("help", out v)) n.Help = v.GetString();
    if (e.TryGetProperty("type", out v)) n.Type = ControlType.Named(v.GetString());
    if (e.TryGetProperty("enabled", out v)) n.Enabled = v.GetBoolean();
    if (e.TryGetProperty("offscreen", out v)) n.Offscreen = v.GetBoolean();
    if (e.TryGetProperty("password", out v)) n.Password = v.GetBoolean();
    if (e.TryGetProperty("selected", out v)) n.Selected = v.GetBoolean();
    if (e.TryGetProperty("hidden", out v)) n.Hidden = v.GetBoolean();
    if (e.TryGetProperty("vanish", out v)) n.Vanish = v.GetBoolean();
    if (e.TryGetProperty("modal", out v)) n.Modal = v.GetBoolean();
    if (e.TryGetProperty("aria", out v)) n.Aria = v.GetString();
    if (e.TryGetProperty("rect", out v)) n.Rect = v.EnumerateArray().Select(x => x.GetDouble()).ToArray();
    if (e.TryGetProperty("patterns", out v)) {
      foreach (var p in v.EnumerateArray()) n.Patterns.Add(p.GetString());
    }
    if (e.TryGetProperty("on", out v)) {
      foreach (var p in v.EnumerateObject()) n.On[p.Name] = p.Value.Clone();
    }
    if (e.TryGetProperty("children", out v)) {
      foreach (var c in v.EnumerateArray()) n.Children.Add(AddNode(c, n, window));
    }
    if (!ById.ContainsKey(n.Id)) ById[n.Id] = n;
    return n;
  }
}
}

namespace System.Windows.Automation {
using Corvane.Emulation;

public class ElementNotAvailableException : InvalidOperationException {
  public ElementNotAvailableException() : base("The element is not available.") { }
}

public enum TreeScope { Element = 1, Children = 2, Descendants = 4, Subtree = 7, Parent = 8, Ancestors = 16 }

[Flags]
public enum PropertyConditionFlags { None = 0, IgnoreCase = 1 }

public class AutomationIdentifier {
  internal AutomationIdentifier(int id, string name) { Id = id; ProgrammaticName = name; }
  public int Id { get; }
  public string ProgrammaticName { get; }
}

public sealed class AutomationProperty : AutomationIdentifier {
  internal AutomationProperty(int id, string name) : base(id, name) { }
  static readonly Dictionary<int, AutomationProperty> known = new Dictionary<int, AutomationProperty>();
  internal static AutomationProperty Make(int id, string name) {
    var p = new AutomationProperty(id, name);
    known[id] = p;
    return p;
  }
  public static AutomationProperty LookupById(int id) {
    Desktop.Current().Note("LookupById " + id);
    AutomationProperty p;
    return known.TryGetValue(id, out p) ? p : null;
  }
  internal static readonly AutomationProperty AriaRole = Make(30101, "AutomationElementIdentifiers.AriaRoleProperty");
}

public sealed class AutomationPattern : AutomationIdentifier {
  internal AutomationPattern(int id, string name) : base(id, name) { }
  internal string Short { get { return ProgrammaticName; } }
}

public sealed class ControlType : AutomationIdentifier {
  ControlType(int id, string name) : base(id, "ControlType." + name) { Short = name; }
  internal string Short { get; }
  static readonly Dictionary<string, ControlType> byName = new Dictionary<string, ControlType>();
  static ControlType Make(int id, string name) {
    var t = new ControlType(id, name);
    byName[name] = t;
    return t;
  }
  internal static ControlType Named(string name) {
    ControlType t;
    if (!byName.TryGetValue(name, out t)) throw new ArgumentException("unknown control type " + name);
    return t;
  }
  public string LocalizedControlType { get { return Short.ToLowerInvariant(); } }
  public static readonly ControlType Button = Make(50000, "Button");
  public static readonly ControlType CheckBox = Make(50002, "CheckBox");
  public static readonly ControlType ComboBox = Make(50003, "ComboBox");
  public static readonly ControlType Edit = Make(50004, "Edit");
  public static readonly ControlType Hyperlink = Make(50005, "Hyperlink");
  public static readonly ControlType ListItem = Make(50007, "ListItem");
  public static readonly ControlType List = Make(50008, "List");
  public static readonly ControlType Menu = Make(50009, "Menu");
  public static readonly ControlType MenuItem = Make(50011, "MenuItem");
  public static readonly ControlType RadioButton = Make(50013, "RadioButton");
  public static readonly ControlType Slider = Make(50015, "Slider");
  public static readonly ControlType Tab = Make(50018, "Tab");
  public static readonly ControlType TabItem = Make(50019, "TabItem");
  public static readonly ControlType Text = Make(50020, "Text");
  public static readonly ControlType Custom = Make(50025, "Custom");
  public static readonly ControlType Group = Make(50026, "Group");
  public static readonly ControlType Document = Make(50030, "Document");
  public static readonly ControlType SplitButton = Make(50031, "SplitButton");
  public static readonly ControlType Window = Make(50032, "Window");
  public static readonly ControlType Pane = Make(50033, "Pane");
}

public abstract class Condition {
  internal abstract bool Test(AutomationElement e);
  public static readonly Condition TrueCondition = new BoolCondition(true);
  public static readonly Condition FalseCondition = new BoolCondition(false);
}

sealed class BoolCondition : Condition {
  readonly bool value;
  internal BoolCondition(bool v) { value = v; }
  internal override bool Test(AutomationElement e) { return value; }
}

public class PropertyCondition : Condition {
  public PropertyCondition(AutomationProperty property, object value) : this(property, value, PropertyConditionFlags.None) { }
  public PropertyCondition(AutomationProperty property, object value, PropertyConditionFlags flags) {
    if (property == null) throw new ArgumentNullException("property");
    Property = property; Value = value; Flags = flags;
  }
  public AutomationProperty Property { get; }
  public object Value { get; }
  public PropertyConditionFlags Flags { get; }
  internal override bool Test(AutomationElement e) {
    object actual = e.GetCurrentPropertyValue(Property);
    if (actual is string && Value is string) {
      var how = (Flags & PropertyConditionFlags.IgnoreCase) != 0 ? StringComparison.OrdinalIgnoreCase : StringComparison.Ordinal;
      return string.Equals((string)actual, (string)Value, how);
    }
    if (actual is int && Value != null && !(Value is string)) return (int)actual == Convert.ToInt32(Value);
    return Equals(actual, Value);
  }
}

public class AndCondition : Condition {
  readonly Condition[] parts;
  public AndCondition(params Condition[] conditions) { parts = conditions; }
  public Condition[] GetConditions() { return (Condition[])parts.Clone(); }
  internal override bool Test(AutomationElement e) { return parts.All(c => c.Test(e)); }
}

public class OrCondition : Condition {
  readonly Condition[] parts;
  public OrCondition(params Condition[] conditions) { parts = conditions; }
  public Condition[] GetConditions() { return (Condition[])parts.Clone(); }
  internal override bool Test(AutomationElement e) { return parts.Any(c => c.Test(e)); }
}

public class NotCondition : Condition {
  readonly Condition inner;
  public NotCondition(Condition condition) { inner = condition; }
  internal override bool Test(AutomationElement e) { return !inner.Test(e); }
}

public sealed class AutomationElementCollection : IEnumerable {
  readonly List<AutomationElement> items;
  internal AutomationElementCollection(List<AutomationElement> list) { items = list; }
  public int Count { get { return items.Count; } }
  public AutomationElement this[int index] { get { return items[index]; } }
  public IEnumerator GetEnumerator() { return items.GetEnumerator(); }
}

public sealed class AutomationElement {
  internal readonly Node Node;
  internal readonly bool IsRoot;
  internal AutomationElement(Node node, bool root) { Node = node; IsRoot = root; }

  public static readonly AutomationProperty NameProperty = AutomationProperty.Make(30005, "AutomationElementIdentifiers.NameProperty");
  public static readonly AutomationProperty ControlTypeProperty = AutomationProperty.Make(30003, "AutomationElementIdentifiers.ControlTypeProperty");
  public static readonly AutomationProperty ProcessIdProperty = AutomationProperty.Make(30002, "AutomationElementIdentifiers.ProcessIdProperty");
  public static readonly AutomationProperty HelpTextProperty = AutomationProperty.Make(30013, "AutomationElementIdentifiers.HelpTextProperty");
  public static readonly AutomationProperty IsEnabledProperty = AutomationProperty.Make(30010, "AutomationElementIdentifiers.IsEnabledProperty");
  public static readonly AutomationProperty IsOffscreenProperty = AutomationProperty.Make(30022, "AutomationElementIdentifiers.IsOffscreenProperty");
  public static readonly AutomationProperty IsPasswordProperty = AutomationProperty.Make(30019, "AutomationElementIdentifiers.IsPasswordProperty");
  public static readonly AutomationProperty AutomationIdProperty = AutomationProperty.Make(30011, "AutomationElementIdentifiers.AutomationIdProperty");
  public static readonly AutomationProperty NativeWindowHandleProperty = AutomationProperty.Make(30020, "AutomationElementIdentifiers.NativeWindowHandleProperty");

  static Desktop D { get { return Desktop.Current(); } }

  public static AutomationElement RootElement {
    get { D.Note("RootElement"); return new AutomationElement(null, true); }
  }

  public static AutomationElement FocusedElement {
    get {
      var d = D;
      d.Note("FocusedElement");
      Node n;
      if (d.Focus != null && d.ById.TryGetValue(d.Focus, out n) && d.Present(n)) return new AutomationElement(n, false);
      return new AutomationElement(null, true);
    }
  }

  public static AutomationElement FromHandle(IntPtr hwnd) {
    var d = D;
    d.Note("FromHandle " + hwnd.ToInt64());
    var w = d.Window(hwnd.ToInt64());
    if (w == null) throw new ElementNotAvailableException();
    return new AutomationElement(w.Root, false);
  }

  internal void Check() {
    if (Node != null && Node.Vanish && Node.Found) {
      D.Note("vanished " + Node.Id);
      throw new ElementNotAvailableException();
    }
  }

  public AutomationElementInformation Current {
    get { Check(); return new AutomationElementInformation(this); }
  }

  public object GetCurrentPropertyValue(AutomationProperty property) {
    Check();
    var n = Node;
    if (IsRoot) {
      if (property == NameProperty) return "Desktop";
      if (property == ControlTypeProperty) return ControlType.Pane;
      if (property == ProcessIdProperty) return 0;
      return null;
    }
    if (property == NameProperty) return n.Name;
    if (property == HelpTextProperty) return n.Help;
    if (property == ControlTypeProperty) return n.Type;
    if (property == ProcessIdProperty) return n.Window.Pid;
    if (property == IsEnabledProperty) return n.Enabled;
    if (property == IsOffscreenProperty) return n.Offscreen;
    if (property == IsPasswordProperty) return n.Password;
    if (property == AutomationIdProperty) return n.Id;
    if (property == NativeWindowHandleProperty) return n.Window.Root == n ? (int)n.Window.Hwnd : 0;
    if (property == AutomationProperty.AriaRole) return n.Aria ?? "";
    return null;
  }

  IEnumerable<Node> Kids(Node n) {
    var d = D;
    if (n == null) return d.Windows.Select(w => w.Root);
    return n.Children.Where(d.Present);
  }

  void Walk(Node n, List<Node> into) {
    foreach (var c in Kids(n)) {
      into.Add(c);
      Walk(c, into);
    }
  }

  List<Node> Candidates(TreeScope scope) {
    var list = new List<Node>();
    if ((scope & TreeScope.Element) != 0 && !IsRoot) list.Add(Node);
    if ((scope & TreeScope.Descendants) != 0) {
      D.Scan();
      Walk(Node, list);
    } else if ((scope & TreeScope.Children) != 0) {
      list.AddRange(Kids(Node));
    }
    return list;
  }

  public AutomationElementCollection FindAll(TreeScope scope, Condition condition) {
    Check();
    D.Note("FindAll " + scope + " " + (IsRoot ? "root" : Node.Id));
    var found = new List<AutomationElement>();
    foreach (var n in Candidates(scope)) {
      var e = new AutomationElement(n, false);
      if (n.Vanish && n.Found) continue;
      if (condition.Test(e)) {
        found.Add(e);
      }
    }
    // An element that vanishes does so once a search has handed it out.
    foreach (var e in found) if (e.Node.Vanish) e.Node.Found = true;
    return new AutomationElementCollection(found);
  }

  public AutomationElement FindFirst(TreeScope scope, Condition condition) {
    var all = FindAll(scope, condition);
    return all.Count > 0 ? all[0] : null;
  }

  static readonly Dictionary<string, Func<AutomationElement, object>> makers = new Dictionary<string, Func<AutomationElement, object>> {
    { "Invoke", e => new InvokePattern(e) },
    { "ExpandCollapse", e => new ExpandCollapsePattern(e) },
    { "SelectionItem", e => new SelectionItemPattern(e) },
    { "Toggle", e => new TogglePattern(e) },
    { "Window", e => new WindowPattern(e) },
  };

  public bool TryGetCurrentPattern(AutomationPattern pattern, out object patternObject) {
    Check();
    patternObject = null;
    if (IsRoot || !Node.Patterns.Contains(pattern.Short)) return false;
    patternObject = makers[pattern.Short](this);
    return true;
  }

  public object GetCurrentPattern(AutomationPattern pattern) {
    object p;
    if (!TryGetCurrentPattern(pattern, out p)) throw new InvalidOperationException("pattern not supported");
    return p;
  }

  public void SetFocus() {
    Check();
    var d = D;
    d.Focus = Node.Id;
    d.Act(Node, "focus");
  }

  internal void Act(string action) {
    Check();
    D.Act(Node, action);
  }

  public override bool Equals(object other) {
    var e = other as AutomationElement;
    return e != null && e.IsRoot == IsRoot && ReferenceEquals(e.Node, Node);
  }
  public override int GetHashCode() { return Node == null ? 0 : Node.GetHashCode(); }

  public struct AutomationElementInformation {
    readonly AutomationElement e;
    internal AutomationElementInformation(AutomationElement element) { e = element; }
    object P(AutomationProperty p) { return e.GetCurrentPropertyValue(p); }
    public string Name { get { return (string)P(NameProperty) ?? ""; } }
    public string HelpText { get { return (string)P(HelpTextProperty) ?? ""; } }
    public ControlType ControlType { get { return (ControlType)P(ControlTypeProperty); } }
    public int ProcessId { get { return (int)P(ProcessIdProperty); } }
    public bool IsEnabled { get { return e.IsRoot || (bool)P(IsEnabledProperty); } }
    public bool IsOffscreen { get { return !e.IsRoot && (bool)P(IsOffscreenProperty); } }
    public bool IsPassword { get { return !e.IsRoot && (bool)P(IsPasswordProperty); } }
    public string AutomationId { get { return e.IsRoot ? "" : e.Node.Id; } }
    public int NativeWindowHandle { get { return e.IsRoot ? 0 : (int)P(NativeWindowHandleProperty); } }
    public string LocalizedControlType { get { return ControlType.LocalizedControlType; } }
    public System.Windows.Rect BoundingRectangle {
      get {
        e.Check();
        if (e.IsRoot) return new System.Windows.Rect(0, 0, 1920, 1080);
        var r = e.Node.Rect;
        return new System.Windows.Rect(r[0], r[1], r[2], r[3]);
      }
    }
  }
}

public static class Automation {
  public static bool Compare(AutomationElement a, AutomationElement b) {
    Desktop.Current().Note("Compare");
    return a != null && a.Equals(b);
  }
}

public sealed class TreeWalker {
  TreeWalker() { }
  public static readonly TreeWalker ControlViewWalker = new TreeWalker();
  public static readonly TreeWalker RawViewWalker = new TreeWalker();
  public AutomationElement GetParent(AutomationElement element) {
    Desktop.Current().Note("GetParent " + (element.IsRoot ? "root" : element.Node.Id));
    element.Check();
    if (element.IsRoot) return null;
    if (element.Node.Parent == null) return new AutomationElement(null, true);
    return new AutomationElement(element.Node.Parent, false);
  }
}

public abstract class BasePattern {
  internal readonly AutomationElement Element;
  internal BasePattern(AutomationElement e) { Element = e; }
}

public sealed class InvokePattern : BasePattern {
  internal InvokePattern(AutomationElement e) : base(e) { }
  public static readonly AutomationPattern Pattern = new AutomationPattern(10000, "Invoke");
  public void Invoke() { Element.Act("invoke"); }
}

public enum ExpandCollapseState { Collapsed = 0, Expanded = 1, PartiallyExpanded = 2, LeafNode = 3 }

public sealed class ExpandCollapsePattern : BasePattern {
  internal ExpandCollapsePattern(AutomationElement e) : base(e) { }
  public static readonly AutomationPattern Pattern = new AutomationPattern(10005, "ExpandCollapse");
  public void Expand() { Element.Act("expand"); }
  public void Collapse() { Element.Act("collapse"); }
}

public sealed class SelectionItemPattern : BasePattern {
  internal SelectionItemPattern(AutomationElement e) : base(e) { }
  public static readonly AutomationPattern Pattern = new AutomationPattern(10010, "SelectionItem");
  public void Select() { Element.Act("select"); }
  public SelectionItemPatternInformation Current { get { Element.Check(); return new SelectionItemPatternInformation(Element.Node.Selected); } }
  public struct SelectionItemPatternInformation {
    internal SelectionItemPatternInformation(bool selected) { IsSelected = selected; }
    public bool IsSelected { get; }
  }
}

public sealed class TogglePattern : BasePattern {
  internal TogglePattern(AutomationElement e) : base(e) { }
  public static readonly AutomationPattern Pattern = new AutomationPattern(10015, "Toggle");
  public void Toggle() { Element.Act("toggle"); }
}

public sealed class WindowPattern : BasePattern {
  internal WindowPattern(AutomationElement e) : base(e) { }
  public static readonly AutomationPattern Pattern = new AutomationPattern(10009, "Window");
  public WindowPatternInformation Current { get { Element.Check(); return new WindowPatternInformation(Element.Node.Modal); } }
  public struct WindowPatternInformation {
    internal WindowPatternInformation(bool modal) { IsModal = modal; }
    public bool IsModal { get; }
  }
}
}
