# Runs before the worker script under PowerShell 7, in the -EncodedCommand that the tests give the
# worker: loads the UI-automation emulator (uia_emulator.cs, compiled once per version of its text
# into the cache folder) on the scripted desktop, and makes the script's three Add-Type calls
# resolve to the emulator's types, so that the script runs as it ships.
#   . preamble.ps1 <emulator source> <cache folder> <desktop file> [<culture>]
param([string]$Source, [string]$Cache, [string]$Desktop, [string]$Culture)
$ErrorActionPreference = 'Stop'

$text = [IO.File]::ReadAllText($Source)
$sha = [Security.Cryptography.SHA256]::Create()
$digest = [BitConverter]::ToString($sha.ComputeHash([Text.Encoding]::UTF8.GetBytes($text))).Replace('-', '')
$dll = Join-Path $Cache ('uia-emulator-' + $digest.Substring(0, 16) + '.dll')
if (-not (Test-Path -LiteralPath $dll)) {
  [void](New-Item -ItemType Directory -Force -Path $Cache)
  # Compiled beside its final name and renamed, so that workers starting together never load a
  # half-written file.
  $partial = "$dll.$PID.tmp"
  Microsoft.PowerShell.Utility\Add-Type -TypeDefinition $text -OutputAssembly $partial -OutputType Library
  Move-Item -LiteralPath $partial -Destination $dll -Force
}
Microsoft.PowerShell.Utility\Add-Type -LiteralPath $dll
[Corvane.Emulation.Desktop]::Use($Desktop)
if ($Culture) {
  [Globalization.CultureInfo]::CurrentCulture = [Globalization.CultureInfo]::new($Culture)
  [Globalization.CultureInfo]::CurrentUICulture = [Globalization.CultureInfo]::new($Culture)
}

# The script's Add-Type calls: the two UI Automation assemblies and the user32 declarations are
# the emulator's. Any other use is a change to the script that the emulator must learn first.
function global:Add-Type {
  param([string[]]$AssemblyName, [string]$Namespace, [string]$Name, [string]$MemberDefinition)
  $known = @('UIAutomationClient', 'UIAutomationTypes')
  if ($AssemblyName -and @($AssemblyName | Where-Object { $known -notcontains $_ }).Count -eq 0) { return }
  if ($Namespace -eq 'Corvane' -and $Name -eq 'User32' -and $MemberDefinition) { return }
  throw "Add-Type $AssemblyName $Namespace $Name is not emulated"
}
