-- lockauth's checks against the blocking call, timed with GLib's monotonic
-- clock (lgi).
--   lua5.3 lockauth_check_bench.lua MODULE_DIR stall blocking|check|idle
--     A GLib main loop ticks every millisecond while one check of a wrong
--     password runs on a fail-delay stack; prints the longest stall of the
--     loop (the longest gap between ticks, less the tick) and the time the
--     answer took, both in ms: "<stall_ms> <answer_ms>". "idle" runs no
--     check for 3 s: the stalls the machine itself causes.
--   lua5.3 lockauth_check_bench.lua MODULE_DIR cancel CHECKS
--     Starts CHECKS checks of a wrong password on a fail-delay stack, one at
--     a time, and cancels each while it runs; then as many again, dropped
--     while they run and collected. Prints the longest time one start, one
--     cancel and one collection (all dropped checks in one collectgarbage(),
--     divided by their number) held up the host, in ms:
--     "<start_ms> <cancel_ms> <collect_ms>".
--   lua5.3 lockauth_check_bench.lua MODULE_DIR latency PASSWORD CALLS
--     Alternates auth_current_user and start():wait() on a fast stack; prints
--     the median time of each, in ms: "<blocking_ms> <check_ms>".
local module_dir, mode = ...
package.cpath = module_dir .. "/?.so;" .. package.cpath
package.path = module_dir .. "/lua/?.lua;" .. package.path
local lockauth = require("lockauth")
local GLib = require("lgi").GLib
-- Loaded ahead, as a lock screen does: the figures are about the checks.
local lockauth_glib = require("lockauth.glib")
local now = GLib.get_monotonic_time -- microseconds

if mode == "stall" then
  local how = select(3, ...)
  local loop = GLib.MainLoop()
  local last, longest, began, took
  GLib.timeout_add(GLib.PRIORITY_DEFAULT, 1, function()
    local t = now()
    if last then longest = math.max(longest or 0, t - last) end
    last = t
    return true
  end)
  GLib.timeout_add(GLib.PRIORITY_DEFAULT, 50, function()
    began = now()
    if how == "idle" then
      -- No check at all: the floor, what the machine itself stalls the loop.
      GLib.timeout_add(GLib.PRIORITY_DEFAULT, 3000, function()
        took = now() - began
        loop:quit()
        return false
      end)
    elseif how == "blocking" then
      assert(lockauth.auth_current_user("wrong") == false)
      took = now() - began
      GLib.timeout_add(GLib.PRIORITY_DEFAULT, 20, function() loop:quit() return false end)
    else
      lockauth_glib.start("wrong", function(ok)
        assert(ok == false)
        took = now() - began
        GLib.timeout_add(GLib.PRIORITY_DEFAULT, 20, function() loop:quit() return false end)
      end)
    end
    return false
  end)
  loop:run()
  print(("%.3f %.1f"):format(math.max(longest - 1000, 0) / 1000, took / 1000))
elseif mode == "cancel" then
  local checks = assert(tonumber((select(3, ...))))
  local start_worst, cancel_worst = 0, 0
  for _ = 1, checks do
    local t = now()
    local check = assert(lockauth.start("wrong"))
    start_worst = math.max(start_worst, now() - t)
    t = now()
    check:cancel()
    cancel_worst = math.max(cancel_worst, now() - t)
  end
  collectgarbage()
  local dropped = {}
  for i = 1, checks do dropped[i] = assert(lockauth.start("wrong")) end
  dropped = nil -- luacheck: ignore
  local t = now()
  collectgarbage()
  local collect_each = (now() - t) / checks
  print(("%.3f %.3f %.3f"):format(start_worst / 1000, cancel_worst / 1000, collect_each / 1000))
elseif mode == "latency" then
  local password, calls = select(3, ...)
  calls = assert(tonumber(calls))
  local blocking, check = {}, {}
  for i = 1, calls do
    local t = now()
    assert(lockauth.auth_current_user(password), "refused")
    blocking[i] = now() - t
    t = now()
    assert(lockauth.start(password):wait(), "refused")
    check[i] = now() - t
  end
  table.sort(blocking)
  table.sort(check)
  local middle = (calls + 1) // 2
  print(("%.3f %.3f"):format(blocking[middle] / 1000, check[middle] / 1000))
else
  error("usage: lockauth_check_bench.lua MODULE_DIR stall blocking|check | latency PASSWORD CALLS")
end
