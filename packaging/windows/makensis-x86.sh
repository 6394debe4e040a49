#!/bin/sh
# makensis making a 32-bit Unicode installer: the script CPack writes has no
# Target line of its own, and its makensis arguments cannot carry one.
exec makensis "-XTarget x86-unicode" "$@"
