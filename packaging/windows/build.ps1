# Builds the Windows program and its installer on a Windows PC.
#
# Needs: Visual Studio 2022 (or its Build Tools) with the C++ workload, CMake 3.25+
# and Ninja (both come with Visual Studio), Git, vcpkg (VCPKG_ROOT set to its folder),
# and NSIS 3 for the installer (makensis on PATH; without it only the ZIP is made).
# Run from a "x64 Native Tools Command Prompt for VS 2022" PowerShell:
#     powershell -ExecutionPolicy Bypass -File packaging\windows\build.ps1
# Output: build\windows\dist\ (the program folder, ready to copy) and
#         build\windows\packages\ ('Tarnwick Divovu-1.0.0-win64.zip' and the .exe installer).
$ErrorActionPreference = 'Stop'
Set-Location (Join-Path $PSScriptRoot '..\..')

if (-not $env:VCPKG_ROOT) { throw 'Set VCPKG_ROOT to the vcpkg folder first.' }

function Step([string]$what, [scriptblock]$run) {
  Write-Host "== $what"
  & $run
  if ($LASTEXITCODE -ne 0) { throw "$what failed (exit code $LASTEXITCODE)" }
}

# vcpkg.json brings Qt 6 (with Network and Svg), libcurl with Schannel, nlohmann-json,
# utf8proc and fmt. The windows preset builds the program only: no tests, benches or
# local backend, so neither PostgreSQL nor pkg-config is needed.
Step 'Configure (vcpkg installs the libraries on the first run; this takes long)' {
  cmake --preset windows -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF
}
Step 'Build' { cmake --build build\windows --config Release }

# The install step runs windeployqt, which copies the Qt libraries and plugins
# beside tarnwick.exe, and adds the Visual C++ runtime.
$dist = Join-Path (Get-Location) 'build\windows\dist'
if (Test-Path $dist) { Remove-Item -Recurse -Force $dist }
Step 'Collect the program folder' { cmake --install build\windows --prefix $dist }

$generators = 'ZIP'
if (Get-Command makensis -ErrorAction SilentlyContinue) { $generators = 'ZIP;NSIS' }
Step "Package ($generators)" {
  cpack --config build\windows\CPackConfig.cmake -G $generators -B build\windows\packages
}
Write-Host "Done: $dist and build\windows\packages"
