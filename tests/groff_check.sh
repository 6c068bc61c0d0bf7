#!/usr/bin/env bash
# The manual page formats with no warning at all.
set -euo pipefail
warnings=$("$1" -man -ww -z "$2" 2>&1)
if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings"
    exit 1
fi
