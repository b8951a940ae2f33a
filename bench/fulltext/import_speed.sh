#!/bin/sh
# The whole import (zel-store import: inflating and decrypting the package,
# reading it, rewriting links, adding) of a package of N generated articles
# of ~4 KB HTML, into a store with the full-text index and into one without
# it (a store made before the index: the import leaves indexing to the first
# full-text search).
#   bench/fulltext/import_speed.sh [BUILD_BIN] [N]
set -eu
bin=${1:-build/bin}
n=${2:-20000}
dir=$(mktemp -d /tmp/zel-import-speed-XXXXXX)
trap 'rm -rf "$dir"' EXIT

python3 - "$dir/content.db" "$n" <<'PY'
import random, sqlite3, sys
path, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
chars = [chr(0x4E00 + i * 5) for i in range(3500)]
weights = [1.0 / (i + 1) for i in range(3500)]
db = sqlite3.connect(path)
db.executescript(
    "CREATE TABLE FS_NewsClass (ClassID TEXT, ClassCName TEXT, ParentID TEXT, ChildNum INTEGER);"
    "CREATE TABLE FS_News (ID INTEGER PRIMARY KEY AUTOINCREMENT, NewsID TEXT, ClassID TEXT,"
    " AddDate TEXT, Title TEXT, Content TEXT);"
    "INSERT INTO FS_NewsClass VALUES ('c1','申论','0',0);")
rows = []
for i in range(n):
    body = []
    size = 0
    while size < 4000:
        para = "".join(rng.choices(chars, weights, k=60))
        body.append('<p>%s<a href="/gwy/%d.html">相关</a>，%s</p>'
                    % (para[:30], rng.randrange(1000), para[30:]))
        size += len(body[-1].encode())
    rows.append(("N%08d" % i, "c1", "2025-01-%02d 08:00:00" % (1 + i % 28),
                 "".join(rng.choices(chars, weights, k=12)), "".join(body)))
db.executemany("INSERT INTO FS_News (NewsID, ClassID, AddDate, Title, Content)"
               " VALUES (?,?,?,?,?)", rows)
db.commit()
PY
"$bin/zel-pack" --content "$dir/content.db" --since "2024-12-31 00:00:00" --out "$dir/package.bin" >/dev/null

# A store made before the index: the state that marks it complete removed.
python3 - "$dir/empty.db" <<'PY'
import sqlite3, sys
sqlite3.connect(sys.argv[1]).executescript(
    "CREATE TABLE FS_NewsClass (ClassID TEXT, ClassCName TEXT, ParentID TEXT, ChildNum INTEGER);"
    "CREATE TABLE FS_News (ID INTEGER PRIMARY KEY AUTOINCREMENT, NewsID TEXT, ClassID TEXT,"
    " AddDate TEXT, Title TEXT, Content TEXT);")
PY
"$bin/zel-pack" --content "$dir/empty.db" --since "2024-12-31 00:00:00" --out "$dir/empty.bin" >/dev/null
"$bin/zel-store" --db "$dir/old.db" import "$dir/empty.bin" >/dev/null
python3 -c "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('DROP TABLE FS_NewsTextState'); c.commit()" "$dir/old.db"

run() {
    start=$(date +%s.%N)
    "$bin/zel-store" --db "$1" import "$dir/package.bin" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
with=$(run "$dir/new.db")
without=$(run "$dir/old.db")
echo "import of $n articles: with index ${with} s, without ${without} s" \
     "($(echo "scale=0; 100 * $without / $with" | bc) % of the speed without)"
