-- lockauth through Lua: CALLS authentications, timed.
--   lua5.3 lockauth_bench.lua MODULE_DIR PASSWORD CALLS [rss]
-- prints "<calls> <seconds>", or with "rss" the resident set size in KiB after
-- 1,000 calls and after CALLS calls: "<kib_at_1000> <kib_at_end>".
local module_dir, password, calls, mode = ...
calls = assert(tonumber(calls))
package.cpath = module_dir .. "/?.so"
local auth = require("lockauth").auth_current_user

local function rss_kib()
  for line in io.lines("/proc/self/status") do
    local kib = line:match("^VmRSS:%s+(%d+)")
    if kib then return tonumber(kib) end
  end
end

if mode == "rss" then
  local at_1000
  for i = 1, calls do
    assert(auth(password), "refused")
    if i == 1000 then
      collectgarbage()
      at_1000 = rss_kib()
    end
  end
  collectgarbage()
  print(at_1000, rss_kib())
else
  local clock = os.clock
  local t0 = clock()
  for _ = 1, calls do
    assert(auth(password), "refused")
  end
  -- os.clock is CPU time; PAM here is CPU-bound on one core, like the C floor's loop.
  print(calls, clock() - t0)
end
