# The worker script's own rules outside a worker: defines the script's functions and its tables
# from its syntax tree (nothing of its start runs: no Add-Type, no request loop), applies
# its label rules to a table of cases, and lists what in the script Windows PowerShell 5.1 would
# not run. Prints one JSON object.
#   pwsh -File script_rules.ps1 <worker script> <cases file> [<culture>]
# The cases file: { "matches": [[label, alias]], "recommended": [[label, [marks]]],
#   "picker": [[label, [patterns]]], "status": [text] }
param([string]$Script, [string]$Cases, [string]$Culture)
$ErrorActionPreference = 'Stop'

$tokens = $null
$errors = $null
$ast = [System.Management.Automation.Language.Parser]::ParseFile($Script, [ref]$tokens, [ref]$errors)
if ($errors.Count -gt 0) { throw "the worker script does not parse: $($errors[0])" }
foreach ($f in $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.FunctionDefinitionAst] }, $false)) {
  . ([ScriptBlock]::Create($f.Extent.Text))
}
# The script's own tables: its top-level assignments (those of automation types fail here and are
# left out; the rules do not use them).
foreach ($a in $ast.EndBlock.Statements) {
  if ($a -isnot [System.Management.Automation.Language.AssignmentStatementAst]) { continue }
  try { . ([ScriptBlock]::Create($a.Extent.Text)) } catch { }
}

# Syntax and commands that PowerShell 7 has and Windows PowerShell 5.1 lacks.
$newer = [System.Collections.Generic.List[string]]::new()
$kinds = @{
  'TernaryExpressionAst' = 'the ternary operator'
  'PipelineChainAst' = 'a pipeline chain (&& or ||)'
}
$commands = @('Get-Error', 'Join-String', 'Test-Json', 'ConvertFrom-Markdown', 'Show-Markdown',
  'Get-Uptime', 'Remove-Alias', 'Get-MarkdownOption', 'Set-MarkdownOption', 'Remove-Service')
foreach ($node in $ast.FindAll({ $true }, $true)) {
  $kind = $node.GetType().Name
  $at = "line $($node.Extent.StartLineNumber)"
  if ($kinds.ContainsKey($kind)) { $newer.Add("$($kinds[$kind]) at $at") }
  if ($node -is [System.Management.Automation.Language.BinaryExpressionAst] -and
      $node.Operator -eq [System.Management.Automation.Language.TokenKind]::QuestionQuestion) {
    $newer.Add("?? at $at")
  }
  if ($node -is [System.Management.Automation.Language.AssignmentStatementAst] -and
      $node.Operator -eq [System.Management.Automation.Language.TokenKind]::QuestionQuestionEquals) {
    $newer.Add("??= at $at")
  }
  if (($node -is [System.Management.Automation.Language.MemberExpressionAst] -or
       $node -is [System.Management.Automation.Language.IndexExpressionAst]) -and $node.NullConditional) {
    $newer.Add("a null-conditional access at $at")
  }
  if ($node -is [System.Management.Automation.Language.CommandAst]) {
    $name = $node.GetCommandName()
    if ($commands -contains $name) { $newer.Add("$name at $at") }
    if (($name -eq 'ForEach-Object' -or $name -eq '%' -or $name -eq 'foreach') -and
        $node.Extent.Text -match '\s-Parallel\b') { $newer.Add("ForEach-Object -Parallel at $at") }
  }
}

if ($Culture) {
  [Globalization.CultureInfo]::CurrentCulture = [Globalization.CultureInfo]::new($Culture)
}
$table = Get-Content -Raw -Encoding UTF8 -LiteralPath $Cases | ConvertFrom-Json
$out = [ordered]@{
  matches = [System.Collections.Generic.List[object]]::new()
  recommended = [System.Collections.Generic.List[object]]::new()
  picker = [System.Collections.Generic.List[object]]::new()
  status = [System.Collections.Generic.List[object]]::new()
  newer = $newer
  culture = [Globalization.CultureInfo]::CurrentCulture.Name
}
foreach ($c in $table.matches) { $out.matches.Add([bool](Test-Match $c[0] $c[1])) }
foreach ($c in $table.recommended) { $out.recommended.Add([bool](Test-Recommended $c[0] $c[1])) }
foreach ($c in $table.picker) { $out.picker.Add([bool](Test-Picker $c[0] $c[1])) }
foreach ($text in $table.status) {
  $s = Read-Status $text
  if ($null -eq $s) { $out.status.Add($null) }
  else { $out.status.Add(@($s.Name, $s.Index, $s.Count)) }
}
ConvertTo-Json -InputObject $out -Depth 5 -Compress
