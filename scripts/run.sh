#!/usr/bin/env bash
# Builds the product and starts it on its embedded defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default

if [ -x build/bin/ZELClient ]; then
  exec build/bin/ZELClient "$@"
fi
# Until the client is built, show the store through the store tool.
build/bin/zel-store categories
exec build/bin/zel-store latest-date
