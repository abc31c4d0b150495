-- The lock screen in awesome's rc.lua: these lines go after the stock
-- globalkeys table is made and before root.keys(globalkeys).
local awful = require("awful")
local gears = require("gears")
local lock = require("lockauth.awesome")

-- Mod4+Ctrl+l locks the screen.
globalkeys = gears.table.join(globalkeys,
  awful.key({ modkey, "Control" }, "l", function() lock.lock() end,
            { description = "lock the screen", group = "awesome" }))

-- Pause what should not run while locked, and take it up again after.
awesome.connect_signal("lockauth::locked", function()
  -- for example: awful.spawn({ "playerctl", "pause" })
end)
awesome.connect_signal("lockauth::unlocked", function() end)

-- To lock when the screen saver starts and before the machine sleeps, start
-- xss-lock with the session (in ~/.xsessionrc, for example):
--   xss-lock -- awesome-client 'require("lockauth.awesome").lock()' &
