#!/bin/sh
# Back to the marked runtime.hpp with every use as it was, then rewrite and move again.
set -e
tree=$1; marked=$2; log=$3; build=$4
cd "$tree"
git checkout -- libs src tests bench themes
rm -rf libs/kivra/kivra/runtime/records
cp "$marked" libs/kivra/kivra/runtime/runtime.hpp
python3 "$(dirname "$0")/recordmod.py" rewrite . "$log" --build "$build"
python3 "$(dirname "$0")/recordmod.py" move .
