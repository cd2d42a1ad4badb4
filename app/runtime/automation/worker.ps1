# Corvane's UI Automation worker, hosted by Windows PowerShell 5.1. The service writes this
# script, Base64-encoded, as the first line of our standard input; after that every line is one
# request (Base64 of a UTF-8 JSON record) and we answer each with one decimal code on a line of
# its own. End of input ends the worker. Any error fails the current request with code 1.
#
# We act only in the window that the request names, and only while exactly that window is in
# front. We find controls by exact labels, control types and patterns; we never type text and we
# read no window title, control value or clipboard. The label rules below (Clean, Key, Test-Match,
# Test-Recommended, Test-Picker, Read-Status) are the service's thinking-level rules, kept in step
# with app/runtime/think_levels.cpp.
#
# The script keeps to what Windows PowerShell 5.1 runs. Its tests run it unchanged under
# PowerShell 7 against a stand-in for UI Automation and user32 (tests/app/runtime/automation/worker), which cannot see
# where 5.1 on .NET Framework differs:
# - the real UI Automation client: its cross-process calls, their speed, and the COM errors it may
#   raise besides ElementNotAvailableException;
# - .NET Framework's regular expressions and case tables (NLS, not ICU): \d, \b, \w and
#   IgnoreCase on letters outside ASCII and Chinese;
# - Windows PowerShell's console host: its input and output encodings and line ends;
# - ConvertFrom-Json of 5.1 (large integers, empty arrays, duplicate keys);
# - the C# compiler that 5.1's Add-Type uses for the user32 declarations.

$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName UIAutomationClient
Add-Type -AssemblyName UIAutomationTypes
Add-Type -Namespace Corvane -Name User32 -MemberDefinition @'
[DllImport("user32.dll")] public static extern IntPtr GetForegroundWindow();
[DllImport("user32.dll")] public static extern IntPtr GetAncestor(IntPtr hwnd, uint flags);
[DllImport("user32.dll")] public static extern IntPtr GetLastActivePopup(IntPtr hwnd);
'@
# Answers are ASCII digits, so a host whose console refuses the change still works.
try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch { }

$AE = [System.Windows.Automation.AutomationElement]
$CT = [System.Windows.Automation.ControlType]
$Scope = [System.Windows.Automation.TreeScope]
$Walker = [System.Windows.Automation.TreeWalker]::ControlViewWalker

# The two forms of a slider's spoken status; the first that fits wins.
$StatusForms = @(
  '^(.+?)[，,、\s]*第\s*(\d+)\s*项[，,\s]*共\s*(\d+)\s*项',
  '^(.+?)[，,\s]*(?:item\s*)?(\d+)\s*(?:of|/)\s*(\d+)'
)

# Patterns ignore case the same way in every culture (a Turkish one would not take "I" for "i").
$AnyCase = [Text.RegularExpressions.RegexOptions]'IgnoreCase, CultureInvariant'

# ---- Labels ----

function Clean($text) {
  if ($null -eq $text) { return '' }
  $s = ([string]$text).Replace([char]0xA0, ' ')
  return ([regex]::Replace($s, '\s+', ' ')).Trim()
}

# The comparison key: the cleaned label case-folded as the service folds it. Lower-casing alone
# keeps a few letters apart that full case folding joins; those are folded here.
$Folds = @(
  @([string][char]0xDF, 'ss'), @([string][char]0x17F, 's'), @([string][char]0xB5, [string][char]0x3BC),
  @([string][char]0x3C2, [string][char]0x3C3), @([string][char]0xFB00, 'ff'),
  @([string][char]0xFB01, 'fi'), @([string][char]0xFB02, 'fl'), @([string][char]0xFB03, 'ffi'),
  @([string][char]0xFB04, 'ffl'), @([string][char]0xFB05, 'st'), @([string][char]0xFB06, 'st')
)

function Key($text) {
  $k = (Clean $text).ToLowerInvariant()
  foreach ($fold in $Folds) { $k = $k.Replace($fold[0], $fold[1]) }
  return $k
}

# A control's label: its name, or its help text when the name is blank.
function Label($element) {
  $name = Clean $element.Current.Name
  if ($name) { return $name }
  return Clean $element.Current.HelpText
}

# Whole-entry match: equal, or beginning with the alias; an ASCII alias must end at a word end.
function Test-Match($label, $alias) {
  $l = Key $label
  $a = Key $alias
  if (-not $l -or -not $a) { return $false }
  if ($l -ceq $a) { return $true }
  if (-not $l.StartsWith($a, [StringComparison]::Ordinal)) { return $false }
  if ($a -cmatch '^[\x00-\x7F]*$') { return -not [char]::IsLetterOrDigit($l[$a.Length]) }
  return $true
}

function Test-Any($label, $aliases) {
  foreach ($alias in @($aliases)) { if (Test-Match $label $alias) { return $true } }
  return $false
}

function Test-Recommended($label, $marks) {
  $k = Key $label
  foreach ($mark in @($marks)) {
    $m = Key $mark
    if ($m -and $k.Contains($m)) { return $true }
  }
  return $false
}

function Test-Picker($label, $patterns) {
  $c = Clean $label
  if (-not $c) { return $false }
  foreach ($p in @($patterns)) {
    if ([regex]::IsMatch($c, $p, $AnyCase)) { return $true }
  }
  return $false
}

# Digits of any script, as the service reads them; large values are capped (they fail the range).
function Read-Number($digits) {
  $value = 0
  foreach ($ch in $digits.ToCharArray()) {
    $value = [Math]::Min($value * 10 + [int][char]::GetNumericValue($ch), 1000)
  }
  return $value
}

# (name, index, count) of a slider status, or $null.
function Read-Status($text) {
  $c = Clean $text
  $m = [regex]::Match($c, $StatusForms[0])
  if (-not $m.Success) {
    $m = [regex]::Match($c, $StatusForms[1], $AnyCase)
  }
  if (-not $m.Success) { return $null }
  $index = Read-Number $m.Groups[2].Value
  $count = Read-Number $m.Groups[3].Value
  if ($index -lt 1 -or $count -lt $index -or $count -gt 32) { return $null }
  $name = (Clean $m.Groups[1].Value).TrimEnd([char[]]@([char]0xFF0C, ','))
  return @{ Name = $name; Index = $index; Count = $count }
}

# ---- Elements ----

function Type-Condition($types) {
  $list = @($types | ForEach-Object {
      [System.Windows.Automation.PropertyCondition]::new($AE::ControlTypeProperty, $_) })
  if ($list.Count -eq 1) { return $list[0] }
  return [System.Windows.Automation.OrCondition]::new([System.Windows.Automation.Condition[]]$list)
}

function Name-Condition($names) {
  $flags = [System.Windows.Automation.PropertyConditionFlags]::IgnoreCase
  $list = @($names | ForEach-Object {
      [System.Windows.Automation.PropertyCondition]::new($AE::NameProperty, [string]$_, $flags) })
  if ($list.Count -eq 1) { return $list[0] }
  return [System.Windows.Automation.OrCondition]::new([System.Windows.Automation.Condition[]]$list)
}

function Get-Pattern($element, $pattern) {
  $p = $null
  if ($element.TryGetCurrentPattern($pattern, [ref]$p)) { return $p }
  return $null
}

function Test-Modal($element) {
  $w = Get-Pattern $element ([System.Windows.Automation.WindowPattern]::Pattern)
  return ($null -ne $w) -and $w.Current.IsModal
}

function Test-Front($hwnd) { return [Corvane.User32]::GetForegroundWindow() -eq $hwnd }

# On screen. An element that has gone since the search found it reads as null here (PowerShell
# turns the failing property read into null) and so is not shown: the search goes on without it.
function Test-Shown($element) { return $element.Current.IsOffscreen -eq $false }

# The common guard: the window's element when it is in front, not an owned pop-up and not modal.
function Get-Window($hwnd) {
  if (-not (Test-Front $hwnd)) { return $null }
  $owner = [Corvane.User32]::GetAncestor($hwnd, 3)
  if ($owner -ne [IntPtr]::Zero -and $owner -ne $hwnd -and
      [Corvane.User32]::GetLastActivePopup($owner) -eq $hwnd) { return $null }
  $window = $AE::FromHandle($hwnd)
  if (Test-Modal $window) { return $null }
  return $window
}

# The menu items shown now, in tree order: the window's own, then those of the process's other
# top-level windows (menus that open as pop-up windows). Each is @{ Element; Label }. Like every
# function here that yields a list, it writes the items one by one; callers collect them with @().
function Get-MenuItems($window) {
  $roots = @($window)
  $same = [System.Windows.Automation.PropertyCondition]::new($AE::ProcessIdProperty,
    $window.Current.ProcessId)
  foreach ($top in $AE::RootElement.FindAll($Scope::Children, $same)) {
    if (-not [System.Windows.Automation.Automation]::Compare($top, $window)) { $roots += $top }
  }
  $menu = Type-Condition @($CT::MenuItem)
  $items = @()
  foreach ($root in $roots) {
    foreach ($element in $root.FindAll($Scope::Descendants, $menu)) {
      if (-not (Test-Shown $element)) { continue }
      $label = Label $element
      if ($label) { $items += @{ Element = $element; Label = $label } }
    }
  }
  return $items
}

# The labels as one set (the comma keeps the set from being written out item by item).
function Get-Labels($items) {
  $set = New-Object 'System.Collections.Generic.HashSet[string]'
  foreach ($item in $items) { [void]$set.Add($item.Label) }
  return , $set
}

# Expand, else invoke, else select; $false when the control offers none of them.
function Press($element) {
  $p = Get-Pattern $element ([System.Windows.Automation.ExpandCollapsePattern]::Pattern)
  if ($p) { $p.Expand(); return $true }
  $p = Get-Pattern $element ([System.Windows.Automation.InvokePattern]::Pattern)
  if ($p) { $p.Invoke(); return $true }
  $p = Get-Pattern $element ([System.Windows.Automation.SelectionItemPattern]::Pattern)
  if ($p) { $p.Select(); return $true }
  return $false
}

# Menu items whose labels were not shown before, looked for every 60 ms for up to 900 ms. The
# time is read from a clock, not counted in looks: in a long chat one look takes longer than the
# pause between two.
function Wait-NewItems($window, $known) {
  $clock = [Diagnostics.Stopwatch]::StartNew()
  while ($clock.ElapsedMilliseconds -lt 900) {
    Start-Sleep -Milliseconds 60
    $new = @(Get-MenuItems $window | Where-Object { -not $known.Contains($_.Label) })
    if ($new.Count -gt 0) { return $new }
  }
}

# ---- Requests ----

function Get-InText($window, $hwnd) {
  $focus = $AE::FocusedElement
  if ($null -eq $focus) { return 1 }
  $c = $focus.Current
  if (-not $c.IsEnabled -or $c.IsPassword -or $c.ControlType -ne $CT::Edit) { return 1 }
  $element = $focus
  for ($i = 0; $i -lt 32 -and $null -ne $element; $i++) {
    if ([System.Windows.Automation.Automation]::Compare($element, $window)) {
      if (Test-Front $hwnd) { return 0 }
      return 1
    }
    if ($element.Current.ControlType -eq $CT::Window -and (Test-Modal $element)) { return 1 }
    $element = $Walker.GetParent($element)
  }
  return 1
}

function Get-ChatSurface($window, $request) {
  $chat = @($request.chat | ForEach-Object { ([string]$_).ToLowerInvariant() })
  $other = @($request.other | ForEach-Object { ([string]$_).ToLowerInvariant() })
  $tabs = Type-Condition @($CT::TabItem, $CT::RadioButton)
  $kinds = @{}
  foreach ($element in $window.FindAll($Scope::Descendants, $tabs)) {
    if (-not (Test-Shown $element)) { continue }
    $selection = Get-Pattern $element ([System.Windows.Automation.SelectionItemPattern]::Pattern)
    if ($null -eq $selection -or -not $selection.Current.IsSelected) { continue }
    $name = ([string]$element.Current.Name).ToLowerInvariant()
    if ($chat -contains $name) { $kind = 'chat'; $opposite = $other }
    elseif ($other -contains $name) { $kind = 'other'; $opposite = $chat }
    else { continue }
    $parent = $Walker.GetParent($element)
    if ($null -eq $parent) { continue }
    foreach ($sibling in $parent.FindAll($Scope::Children, $tabs)) {
      if ($opposite -contains ([string]$sibling.Current.Name).ToLowerInvariant()) {
        $kinds[$kind] = $true
        break
      }
    }
  }
  if ($kinds.Count -ne 1) { return 9 }
  if ($kinds.ContainsKey('chat')) { return 7 }
  return 8
}

function Invoke-Control($window, $hwnd, $request) {
  $labels = @($request.labels)
  if ($labels.Count -eq 0) { return 1 }
  $focus = $request.action -eq 'focus_prompt'
  if ($focus) { $types = @($CT::Edit) } else { $types = @($CT::Button, $CT::MenuItem, $CT::Hyperlink) }
  $condition = [System.Windows.Automation.AndCondition]::new((Type-Condition $types),
    (Name-Condition $labels))
  $found = @($window.FindAll($Scope::Descendants, $condition) |
    Where-Object { $_.Current.IsEnabled -and (Test-Shown $_) })
  if ($found.Count -ne 1 -or -not (Test-Front $hwnd)) { return 1 }
  if ($focus) {
    $found[0].SetFocus()
    return 0
  }
  $invoke = Get-Pattern $found[0] ([System.Windows.Automation.InvokePattern]::Pattern)
  if ($null -eq $invoke) { return 1 }
  $invoke.Invoke()
  return 0
}

function Set-MenuLevel($window, $hwnd, $request) {
  # The picker: the matching button lowest in the window (the first found on equal edges).
  $picker = $null
  $bottom = [double]::NegativeInfinity
  $buttons = Type-Condition @($CT::Button, $CT::SplitButton, $CT::ComboBox)
  foreach ($element in $window.FindAll($Scope::Descendants, $buttons)) {
    if (-not (Test-Shown $element) -or -not $element.Current.IsEnabled) { continue }
    if (-not (Test-Picker (Label $element) $request.picker)) { continue }
    $edge = $element.Current.BoundingRectangle.Bottom
    if ($edge -gt $bottom) { $picker = $element; $bottom = $edge }
  }
  if ($null -eq $picker) { return 3 }

  $known = Get-Labels @(Get-MenuItems $window)
  if (-not (Test-Front $hwnd)) { return 1 }
  if (-not (Press $picker)) { return 1 }
  $new = @(Wait-NewItems $window $known)
  if ($new.Count -eq 0) { return 1 }

  $submenu = @($request.submenu)
  if ($submenu.Count -gt 0) {
    $entries = @($new | Where-Object { Test-Any $_.Label $submenu })
    if ($entries.Count -ne 1) { return 5 }
    $known = Get-Labels @(Get-MenuItems $window)
    if (-not (Test-Front $hwnd)) { return 1 }
    if (-not (Press $entries[0].Element)) { return 5 }
    $new = @(Wait-NewItems $window $known)
    if ($new.Count -eq 0) { return 5 }
  }

  if ($request.ordered) { $levels = $new }
  else { $levels = @($new | Where-Object { Test-Any $_.Label $request.words }) }
  if ($levels.Count -le 1) { return 4 }

  $choice = $null
  foreach ($word in @($request.want)) {
    if ($word -ceq '@first') {
      if ($request.ordered) { $choice = $levels[0] }
    } elseif ($word -ceq '@last') {
      if ($request.ordered) { $choice = $levels[-1] }
    } elseif ($word -ceq '@recommended') {
      $marked = @($levels | Where-Object { Test-Recommended $_.Label $request.recommended })
      if ($marked.Count -eq 1) { $choice = $marked[0] }
    } else {
      foreach ($item in $levels) {
        if (Test-Match $item.Label $word) { $choice = $item; break }
      }
    }
    if ($null -ne $choice) { break }
  }
  if ($null -eq $choice) { return 5 }
  if (-not (Test-Front $hwnd)) { return 1 }

  $element = $choice.Element
  $p = Get-Pattern $element ([System.Windows.Automation.InvokePattern]::Pattern)
  if ($p) { $p.Invoke(); return 0 }
  $p = Get-Pattern $element ([System.Windows.Automation.SelectionItemPattern]::Pattern)
  if ($p) { $p.Select(); return 0 }
  $p = Get-Pattern $element ([System.Windows.Automation.TogglePattern]::Pattern)
  if ($p) { $p.Toggle(); return 0 }
  return 5
}

function Read-Slider($window, $request) {
  # A confirmation dialog, where the automation library knows the ARIA role property.
  $role = $null
  try { $role = [System.Windows.Automation.AutomationProperty]::LookupById(30101) } catch { }
  if ($null -ne $role) {
    $dialogs = [System.Windows.Automation.OrCondition]::new(
      [System.Windows.Automation.PropertyCondition]::new($role, 'dialog'),
      [System.Windows.Automation.PropertyCondition]::new($role, 'alertdialog'))
    foreach ($element in $window.FindAll($Scope::Descendants, $dialogs)) {
      if (Test-Shown $element) { return 9 }
    }
  }

  $rows = @($request.slider | ForEach-Object { Key $_ })
  $shown = @(Get-MenuItems $window | Where-Object { $rows -ccontains (Key $_.Label) })
  if ($shown.Count -eq 0) { return 3 }

  # The spoken status is often kept off screen, so every Text element counts.
  $words = @($request.auto | ForEach-Object { Key $_ } | Where-Object { $_ })
  foreach ($element in $window.FindAll($Scope::Descendants, (Type-Condition @($CT::Text)))) {
    $status = Read-Status (Label $element)
    if ($null -eq $status) { continue }
    $name = $status.Name.ToLowerInvariant()
    $auto = 0
    foreach ($word in $words) {
      if ($name -ceq $word -or $name.EndsWith(' ' + $word, [StringComparison]::Ordinal)) {
        $auto = 1
        break
      }
    }
    return 1000 + $auto * 4096 + $status.Index * 64 + $status.Count
  }
  return 2
}

function Invoke-Request($request) {
  $hwnd = [IntPtr][long]$request.window
  $window = Get-Window $hwnd
  if ($null -eq $window) { return 1 }
  switch ([string]$request.action) {
    'in_text' { return Get-InText $window $hwnd }
    'chat_surface' { return Get-ChatSurface $window $request }
    'think_menu' { return Set-MenuLevel $window $hwnd $request }
    'think_slider' { return Read-Slider $window $request }
    default { return Invoke-Control $window $hwnd $request }
  }
}

$reader = [Console]::In
while ($true) {
  $line = $reader.ReadLine()
  if ($null -eq $line) { break }
  $answer = 1
  try {
    $json = [Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($line.Trim()))
    $answer = [int](Invoke-Request (ConvertFrom-Json $json))
  } catch {
    $answer = 1
  }
  [Console]::Out.WriteLine([string]$answer)
  [Console]::Out.Flush()
}
