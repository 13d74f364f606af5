# shellcheck shell=bash
# Sets `norandom` to the command prefix that runs a program without address
# randomisation (empty where setarch cannot). Wine needs it: now and then
# (about one start in a few thousand) a randomised mapping takes the address
# of wine's shared user data, and the program fails before its first
# instruction with only "failed to map the shared user data" (hidden by
# WINEDEBUG=-all). Children inherit the setting.
# shellcheck disable=SC2034
norandom=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi
