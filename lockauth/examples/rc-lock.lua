-- The lock screen in awesome's rc.lua.

-- The first line of rc.lua: after awesome.restart() the running lock is
-- found again here, before anything else in rc.lua could fail.
local lock = require("lockauth.awesome")

-- After the stock globalkeys table is made and before root.keys(globalkeys):
-- Mod4+Alt+l locks the screen.
globalkeys = gears.table.join(globalkeys,
  awful.key({ modkey, "Mod1" }, "l", function() lock.lock() end,
            { description = "lock the screen", group = "awesome" }))

-- Pause what should not run while locked, and take it up again after.
awesome.connect_signal("lockauth::locked", function()
  -- for example: awful.spawn({ "playerctl", "pause" })
end)
awesome.connect_signal("lockauth::unlocked", function() end)

-- To lock when the screen saver starts and before the machine sleeps, start
-- xss-lock with the session (in ~/.xsessionrc, for example); awesome knows
-- about a lock it did not start:
--   xss-lock --transfer-sleep-lock -- lockauth-lock &
