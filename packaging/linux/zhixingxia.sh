#!/bin/sh
# Starts the client from its program folder.
exec /usr/lib/zhixingxia/ZELClient "$@"
