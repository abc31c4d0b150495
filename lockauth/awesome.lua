-- lockauth.awesome: a lock screen for the awesome window manager (4.3),
-- built on lockauth.glib.
--
--   local lock = require("lockauth.awesome")
--   lock.lock()        -- locks now; returns at once
--   lock.is_locked()   -- true while locked
--
-- In rc.lua, a key binding such as
--   awful.key({ modkey, "Control" }, "l", function() require("lockauth.awesome").lock() end)
-- locks on request, and
--   xss-lock -- awesome-client 'require("lockauth.awesome").lock()'
-- locks when the screen saver starts and before the machine sleeps.
--
-- While locked, every screen (and every screen added meanwhile) is covered
-- by an opaque window above everything, and the keyboard is grabbed for the
-- whole lock: no key and no click reaches a client until the password of the
-- user awesome runs as is accepted. If another program holds the keyboard
-- when the lock starts, the lock says so and takes the keyboard as soon as
-- it lets go. The typed text is only ever shown as dots and kept in one Lua
-- string until it is checked; it is never logged or written anywhere.
--
-- awesome emits "lockauth::locked" and "lockauth::unlocked", so that a
-- config can pause what it wants to while locked. Notifications are
-- suspended while locked. Colours and font come from beautiful:
-- lockauth_bg, lockauth_fg, lockauth_fg_error and lockauth_font (by default
-- black, then the theme's fg_normal, fg_urgent and font).

local capi = { awesome = awesome, screen = screen, keygrabber = keygrabber }
local beautiful = require("beautiful")
local gears = require("gears")
local wibox = require("wibox")
local lgi = require("lgi")
local GLib = lgi.GLib
local glib = require("lockauth.glib")

local M = {}

-- Translations: the catalogs of the text domain "lockauth", found beside
-- this file (in the build tree and in a rock) or in the locale directory of
-- the prefix it is installed under.
local gettext
do
  local source = debug.getinfo(1, "S").source:gsub("^@", "")
  local here = source:match("^(.*)/[^/]*$") or "."
  local prefix = source:match("^(.*)/share/lua/5%.3/lockauth/awesome%.lua$")
  local dirs = { here .. "/locale" }
  if prefix then dirs[#dirs + 1] = prefix .. "/share/locale" end

  -- Reads a gettext catalog (.mo); nil if it is not one.
  local function read_catalog(path)
    local file = io.open(path, "rb")
    if not file then return nil end
    local data = file:read("a")
    file:close()
    local ok, catalog = pcall(function()
      local order
      for _, candidate in ipairs({ "<", ">" }) do
        if string.unpack(candidate .. "I4", data, 1) == 0x950412de then order = candidate end
      end
      if not order then return nil end
      local count, originals, translations = string.unpack(order .. "I4I4I4", data, 9)
      local entries = {}
      for i = 0, count - 1 do
        local length, offset = string.unpack(order .. "I4I4", data, originals + 8 * i + 1)
        local original = data:sub(offset + 1, offset + length)
        length, offset = string.unpack(order .. "I4I4", data, translations + 8 * i + 1)
        if original ~= "" then entries[original] = data:sub(offset + 1, offset + length) end
      end
      return entries
    end)
    return ok and catalog or nil
  end

  local catalog
  -- The session's languages, in GLib's order (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
  for _, language in ipairs(GLib.get_language_names()) do
    if language == "C" or language == "POSIX" then break end
    for _, dir in ipairs(dirs) do
      catalog = read_catalog(dir .. "/" .. language .. "/LC_MESSAGES/lockauth.mo")
      if catalog then break end
    end
    if catalog then break end
  end
  gettext = function(text) return catalog and catalog[text] or text end
end
local _ = gettext

-- State of the lock; nothing of it outlives an unlock.
local locked = false
local covers = {}        -- screen -> its cover
local input = ""         -- what has been typed since the last check
local checking = false   -- a check is running
local notice             -- { text = ..., error = bool }: a reason shown until the next key
local grab_timer         -- retries the keyboard grab while another program holds it
local grab_held = false
local suspended_notifications = false

local function colour(name, fallback)
  local value = beautiful[name] or fallback
  return type(value) == "string" and value or fallback
end

-- The cover's colour, made opaque whatever the theme says.
local function cover_bg()
  local bg = colour("lockauth_bg", "#000000")
  if bg:match("^#%x%x%x%x%x%x%x%x$") then bg = bg:sub(1, 7) end
  if not bg:match("^#%x%x%x%x%x%x$") then bg = "#000000" end
  return bg
end

local function status_text()
  if checking then return _("Checking…"), false end
  if notice then return notice.text, notice.error end
  -- TRANSLATORS: shown while another program keeps the keyboard to itself, so that typing does not reach the lock.
  if not grab_held then return _("Another program is holding the keyboard: waiting for it to let go…"), true end
  return "", false
end

-- Shows the state on every cover: whose password, one dot per character,
-- and why the last check failed or what the lock is doing.
local function render()
  local count = utf8.len(input) or #input
  local dots = count > 0 and ("●"):rep(count) or " "
  local status, is_error = status_text()
  local fg_error = colour("lockauth_fg_error", colour("fg_urgent", "#ff6666"))
  for _, cover in pairs(covers) do
    cover.dots.text = dots
    cover.status.markup = ("<span foreground=%q>%s</span>"):format(
      is_error and fg_error or colour("lockauth_fg", colour("fg_normal", "#ffffff")),
      gears.string.xml_escape(status ~= "" and status or " "))
  end
end

local function prompt()
  -- TRANSLATORS: above the dots of the password being typed; %s is the user's login name.
  return _("Password for %s"):format(GLib.get_user_name())
end

-- The font of the lock screen at `scale` times its size: lockauth_font, or
-- the theme's font, read as a Pango font description ("Sans Bold 10").
local function font(scale)
  local base = beautiful.lockauth_font or beautiful.font or "sans 10"
  local family, size = tostring(base):match("^(.-)%s*(%d+%.?%d*)$")
  if not family then family, size = tostring(base), 10 end
  return ("%s %d"):format(family ~= "" and family or "sans", math.floor(tonumber(size) * scale + 0.5))
end

local function cover_screen(s)
  if covers[s] then return end
  local function text(content, scale)
    return wibox.widget({ widget = wibox.widget.textbox, align = "center", valign = "center",
                          font = font(scale), text = content })
  end
  local cover = {
    dots = text(" ", 2.4),
    status = text(" ", 1.3),
  }
  cover.box = wibox({
    screen = s, ontop = true, visible = false, type = "splash",
    x = s.geometry.x, y = s.geometry.y, width = s.geometry.width, height = s.geometry.height,
    bg = cover_bg(), fg = colour("lockauth_fg", colour("fg_normal", "#ffffff")),
    cursor = "left_ptr",
  })
  cover.box:setup({
    layout = wibox.container.place,
    {
      layout = wibox.layout.fixed.vertical,
      spacing = 24,
      text(_("Locked"), 3),
      text(prompt(), 1.4),
      cover.dots,
      cover.status,
    },
  })
  cover.box.visible = true
  cover.on_geometry = function()
    if covers[s] then cover.box:geometry(s.geometry) end
  end
  s:connect_signal("property::geometry", cover.on_geometry)
  covers[s] = cover
end

local function uncover_screen(s)
  local cover = covers[s]
  if not cover then return end
  covers[s] = nil
  cover.box.visible = false
  s:disconnect_signal("property::geometry", cover.on_geometry)
end

local function on_screen_added(s)
  if locked then
    cover_screen(s)
    render()
  end
end

local function on_screen_removed(s)
  uncover_screen(s)
end

-- Gives up waiting for the keyboard.
local function stop_retrying()
  if grab_timer then
    grab_timer:stop()
    grab_timer = nil
  end
end

local function unlock()
  stop_retrying()
  if grab_held then capi.keygrabber.stop() end
  grab_held = false
  for s in pairs(covers) do uncover_screen(s) end
  input, checking, notice, locked = "", false, nil, false
  capi.screen.disconnect_signal("added", on_screen_added)
  capi.screen.disconnect_signal("removed", on_screen_removed)
  if suspended_notifications then
    suspended_notifications = false
    package.loaded.naughty.resume()
  end
  capi.awesome.emit_signal("lockauth::unlocked")
end

local function on_answer(ok, messages)
  checking = false
  if not locked then return end
  if ok then
    unlock()
    return
  end
  local reasons = {}
  for _, message in ipairs(messages or {}) do reasons[#reasons + 1] = message.text end
  notice = { text = #reasons > 0 and table.concat(reasons, "\n") or _("Wrong password"), error = true }
  render()
end

local function submit()
  if input == "" then return end -- nothing for PAM to check
  local password = input
  input = ""
  notice = nil
  checking = true
  render()
  local check, why = glib.start(password, on_answer)
  password = nil -- luacheck: ignore
  if not check then
    checking = false
    -- TRANSLATORS: %s is the reason, in English, such as "lockauth: cannot start the helper …".
    notice = { text = _("Cannot check the password: %s"):format(tostring(why)), error = true }
    render()
  end
end

local function has(modifiers, name)
  for _, modifier in ipairs(modifiers) do
    if modifier == name then return true end
  end
  return false
end

-- Every key of the whole lock comes here, and only here.
local function on_key(modifiers, key, event)
  if event ~= "press" or checking then return end -- keys typed during a check are dropped
  notice = nil
  local control = has(modifiers, "Control")
  if key == "Escape" or (control and (key == "u" or key == "c" or key == "g")) then
    input = ""
  elseif key == "BackSpace" then
    local last = utf8.offset(input, -1)
    input = last and input:sub(1, last - 1) or ""
  elseif key == "Return" or key == "KP_Enter" then
    submit()
    return
  elseif not control and not has(modifiers, "Mod1") and not has(modifiers, "Mod4")
      and utf8.len(key) == 1 and key:byte() >= 0x20 and key ~= "\127" then
    input = input .. key
  end
  render()
end

-- Whether the keyboard is free to take: asked through a connection of our
-- own (GDK's), by taking it and letting go at once, because awesome's
-- keygrabber cannot tell a grab it did not get. The server has seen the
-- letting go before this returns. nil when GDK is not there to ask.
local keyboard_free
do
  local display, keyboard, root
  keyboard_free = function()
    if display == nil then
      display = false
      pcall(function()
        local Gdk = lgi.require("Gdk", "3.0")
        Gdk.init({})
        local opened = Gdk.Display.get_default() or Gdk.Display.open(os.getenv("DISPLAY"))
        keyboard = opened:get_default_seat():get_keyboard()
        root = opened:get_default_screen():get_root_window()
        display = opened
      end)
    end
    if not display then return nil end
    local status = keyboard:grab(root, "APPLICATION", false, {}, nil, 0)
    if status == "SUCCESS" then
      keyboard:ungrab(0)
      display:sync()
      return true
    end
    return false
  end
end

-- Takes the keyboard for the lock, or keeps trying while another program
-- holds it.
local take_keyboard

local function retry_soon()
  if not grab_timer then
    grab_timer = gears.timer({ timeout = 0.25, autostart = true, callback = function() take_keyboard() end })
  end
  render()
end

take_keyboard = function()
  if grab_held or not locked then return end
  if keyboard_free() == false then return retry_soon() end
  if capi.keygrabber.isrunning() then capi.keygrabber.stop() end
  capi.keygrabber.run(on_key)
  -- Taken only if nobody can take it now (another program may have been
  -- quicker); otherwise try again shortly.
  if keyboard_free() == true then
    capi.keygrabber.stop()
    return retry_soon()
  end
  grab_held = true
  stop_retrying()
  render()
end

--- Locks the screen now and returns at once. Does nothing while locked.
function M.lock()
  if locked then return end
  locked = true
  input, checking, notice, grab_held = "", false, nil, false
  capi.screen.connect_signal("added", on_screen_added)
  capi.screen.connect_signal("removed", on_screen_removed)
  for s in capi.screen do cover_screen(s) end
  local naughty = package.loaded.naughty
  if naughty and naughty.suspend and not (naughty.is_suspended and naughty.is_suspended()) then
    naughty.suspend()
    suspended_notifications = true
  end
  take_keyboard()
  render()
  capi.awesome.emit_signal("lockauth::locked")
end

--- Whether the screen is locked.
function M.is_locked()
  return locked
end

-- What the covers show, for the tests: the number of covers and of dots,
-- the prompt and the status line.
function M._view()
  local count = 0
  for _ in pairs(covers) do count = count + 1 end
  local status = status_text()
  return { covers = count, dots = utf8.len(input) or 0, status = status, checking = checking, grabbed = grab_held,
           prompt = prompt() }
end

return M
