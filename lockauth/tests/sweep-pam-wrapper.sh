#!/bin/sh
# pam_wrapper gives every process it is loaded into a directory /tmp/pam.X,
# and it has few of them. A helper ended before pam_wrapper cleaned up (one
# killed while it hangs, or once its answer is in) leaves the directory
# behind for good. This removes those whose process is gone; run it once no
# helper of the run is left.
for dir in /tmp/pam.?; do
  [ -d "$dir" ] || continue
  pid=$(cat "$dir/pid" 2>/dev/null)
  if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then rm -rf "$dir"; fi
done
