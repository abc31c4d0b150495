
-- The README's binding: Mod4+Alt+l.
root.keys(gears.table.join(root.keys(),
  awful.key({ modkey, "Mod1" }, "l", function() lock.lock() end,
            { description = "lock the screen", group = "awesome" })))
