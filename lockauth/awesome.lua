-- lockauth.awesome: the lock screen in the awesome window manager (4.3).
--
-- The lock itself is lockauth-lock, a program of its own that covers every
-- screen, holds the keyboard and the pointer on its own X connection and
-- checks the password through lockauth's helper. This module is awesome's
-- side of it:
--
--   local lock = require("lockauth.awesome")   -- at the top of rc.lua
--   lock.lock()        -- locks now; returns at once
--   lock.is_locked()   -- true while locked
--
-- lock() first ends awesome's own grabs, which would keep the keyboard from
-- the lock: every awful keygrabber (a run prompt, a menu, the hotkeys popup)
-- is sent Escape, as if the user had pressed it, and then stopped; a mouse
-- grab (a client being moved) ends too. Then it starts lockauth-lock, or
-- adopts the one already running (started by xss-lock, say). Until the new
-- lock's covers are up, awesome keeps the keyboard itself (a key binding's
-- own grab turns into that), so that what is typed at once after the
-- binding reaches no window; the lock then takes it.
--
-- While locked, notifications are suspended, and "lockauth::locked" and
-- "lockauth::unlocked" are emitted on awesome, also for a lock that another
-- program started. If the lock ends in any other way than an accepted
-- password (killed, crashed), the screen is locked again at once. The running lock names itself on the root window
-- (_LOCKAUTH_LOCK_PID), so that after awesome.restart() or SIGHUP this
-- module finds it again when rc.lua requires it: require it at the top of
-- rc.lua, before anything that could fail.

local capi = { awesome = awesome, keygrabber = keygrabber, mousegrabber = mousegrabber, root = root }
local gears_timer = require("gears.timer")
local lgi = require("lgi")
local GLib, Gio = lgi.GLib, lgi.Gio

local M = {}

local source = debug.getinfo(1, "S").source:gsub("^@", "")
local here = source:match("^(.*)/[^/]*$") or "."

-- The lock program: in the build tree, the one built beside this module;
-- otherwise lockauth-lock from PATH. A config may set another.
local default_program
do
  local built = here .. "/../../lockauth-lock"
  default_program = GLib.file_test(built, "IS_EXECUTABLE") and built or "lockauth-lock"
  M.program = default_program
end

-- The root window's property by which the running lock names itself, the
-- one by which it says its cover is up (with the token it was started with),
-- and the variable that hands it the token: lockauth-lock's protocol.h has
-- the same names.
local PROPERTY = "_LOCKAUTH_LOCK_PID"
local COVERED = "_LOCKAUTH_LOCK_COVERED"
local TOKEN_VARIABLE = "LOCKAUTH_LOCK_TOKEN"
capi.awesome.register_xproperty(PROPERTY, "number")
capi.awesome.register_xproperty(COVERED, "number")
-- How long lock() holds the keyboard at most while the lock starts, and how
-- often it looks whether it is up.
local HOLD_SECONDS = 3
local HOLD_LOOK_SECONDS = 0.02
-- How often the lock's process is looked at while locked, in seconds: how
-- long a lock not started from here (or from before a restart) may be gone
-- unnoticed; and how often, while unlocked, the root window is looked at for
-- a lock started by another program (xss-lock).
local WATCH_SECONDS = 0.1
local LOOK_SECONDS = 1

-- State of the lock.
local locked = false
local watched            -- the process of the lock that is watched
local started = {}       -- pid -> { token, covered, ended = { reason, code } }, for the locks started here
local watch_timer
local suspended_notifications = false

local function root_pid(property)
  local ok, pid = pcall(capi.awesome.get_xproperty, property)
  return ok and math.type(pid) and math.tointeger(pid) or nil
end

local function named_pid()
  return root_pid(PROPERTY)
end

-- `path` with its links followed and its "." and ".." gone, as
-- /proc/PID/exe shows a program's path; nil if there is none.
local function resolved(path)
  if not path then return nil end
  path = GLib.canonicalize_filename(path, GLib.get_current_dir())
  for _ = 1, 16 do
    local target = GLib.file_read_link(path)
    if not target then return path end
    path = GLib.canonicalize_filename(target, GLib.path_get_dirname(path))
  end
  return path
end

local function program_path(program)
  return resolved(program:find("/") and program or GLib.find_program_in_path(program))
end

local function read_line(path, pattern)
  local file = io.open(path)
  if not file then return nil end
  for line in file:lines() do
    local found = line:match(pattern)
    if found then file:close() return found end
  end
  file:close()
end

local own_uid = read_line("/proc/self/status", "^Uid:%s*(%d+)")
local DELETED = " (deleted)"
local EACCES, EPERM = 13, 1

-- Whether `pid` is a lock of this user, by the rule lockauth-lock itself
-- follows (its identity.h): it runs (not a zombie) as this user, the kernel
-- names it "lockauth-lock", and where the kernel shows its program (to
-- root; a lock is not dumpable), that program is the one this module
-- starts, or would start by default, also after an upgrade replaced it
-- ("PATH (deleted)").
local function is_lock(pid)
  local stat = read_line("/proc/" .. pid .. "/stat", "^(.*)$") or ""
  local name, state = stat:match("^%d+ %((.*)%) (%u)")
  if name ~= "lockauth-lock" or state == "Z" or state == "X" then return false end
  if read_line("/proc/" .. pid .. "/status", "^Uid:%s*(%d+)") ~= own_uid then return false end
  local exe = "/proc/" .. pid .. "/exe"
  local link = GLib.file_read_link(exe)
  if not link then
    local file, _, errno = io.open(exe)
    if file then file:close() end
    return not file and (errno == EACCES or errno == EPERM)
  end
  for _, program in ipairs({ program_path(M.program), program_path(default_program) }) do
    if link == program or link == program .. DELETED then return true end
  end
  return false
end

-- A token for the lock started here to say "covered" with: a word another
-- client cannot guess.
local function new_token()
  local random = io.open("/dev/urandom", "rb")
  local bytes = random and random:read(4)
  if random then random:close() end
  -- 31 bits: a property's number reads back the same whatever its sign.
  local token = (bytes and #bytes == 4 and string.unpack("<I4", bytes) or math.random(1, 0x7fffffff)) & 0x7fffffff
  return token ~= 0 and token or 1
end

local function notify_failure(why)
  io.stderr:write("lockauth.awesome: ", why, "\n")
  local ok, naughty = pcall(require, "naughty")
  if ok then
    -- naughty reads its text as Pango markup: the lock's words are text.
    pcall(naughty.notify, { preset = naughty.config.presets.critical, text = GLib.markup_escape_text(why, -1) })
  end
end

-- What each lock started here says on its standard error, passed on to
-- awesome's own, and the last line lockauth-lock wrote itself: when the
-- screen could not be locked, that line says so, and why, in the user's
-- language; it is what the user is shown. pid -> { line, done, ended, report }.
local said = {}
local OWN_LINE = "^lockauth%-lock: (.*)$"

local function listen(pid, stderr)
  local heard = { }
  said[pid] = heard
  require("awful.spawn").read_lines(Gio.UnixInputStream.new(stderr, true), function(line)
    io.stderr:write(line, "\n")
    heard.line = line:match(OWN_LINE) or heard.line
  end, function()
    heard.done = true
    if heard.report then notify_failure(heard.line or heard.report) end
    if heard.report or heard.ended then said[pid] = nil end
  end, true)
end

-- The lock `pid` ended: if it did not end well, the user is told why in
-- its own words once it has said all it had to say (`fallback` if nothing).
-- A lock that was killed, and is started again, is not reported.
local function lock_ended(pid, fine, fallback)
  local heard = said[pid]
  if not heard then
    if not fine then notify_failure(fallback) end
    return
  end
  heard.ended = true
  if fine then
    if heard.done then said[pid] = nil end
  elseif heard.done then
    said[pid] = nil
    notify_failure(heard.line or fallback)
  else
    heard.report = fallback
  end
end

local check

local function watch_every(seconds)
  if watch_timer.timeout ~= seconds then
    watch_timer.timeout = seconds
    watch_timer:again()
  end
end

local function adopt(pid)
  watched = pid
  watch_every(WATCH_SECONDS)
  if locked then return end
  locked = true
  local ok, naughty = pcall(require, "naughty")
  if ok and not naughty.is_suspended() then
    naughty.suspend()
    suspended_notifications = true
  end
  capi.awesome.emit_signal("lockauth::locked")
end

local function unlocked()
  watched = nil
  watch_every(LOOK_SECONDS)
  if not locked then return end
  locked = false
  if suspended_notifications then
    suspended_notifications = false
    local ok, naughty = pcall(require, "naughty")
    if ok then naughty.resume() end
  end
  capi.awesome.emit_signal("lockauth::unlocked")
end

-- Starts a lock; nil and why if it cannot be started. Its token is the
-- second value.
local function start()
  local token = new_token()
  local environment = {}
  for _, entry in ipairs(GLib.get_environ()) do
    if not entry:find("^" .. TOKEN_VARIABLE .. "=") then environment[#environment + 1] = entry end
  end
  environment[#environment + 1] = TOKEN_VARIABLE .. "=" .. token
  local pid
  -- Its standard error comes back through a pipe (the fifth value).
  local spawned = table.pack(capi.awesome.spawn({ M.program }, false, false, false, true, function(reason, code)
    if started[pid] then started[pid].ended = { reason, code } end
    check()
  end, environment))
  pid = spawned[1]
  local stderr = spawned[5]
  if math.type(pid) == "integer" and math.type(stderr) == "integer" then listen(pid, stderr) end
  if math.type(pid) ~= "integer" then
    local why = ("cannot start %s: %s"):format(M.program, tostring(pid))
    notify_failure(why)
    return nil, why
  end
  started[pid] = { token = token }
  adopt(pid)
  return pid, token
end

-- Whether the lock started here as `pid` has said, with its token, that its
-- cover is up.
local function covered(pid)
  local own = started[pid]
  if own and not own.covered and root_pid(COVERED) == own.token then own.covered = true end
  return own and own.covered
end

-- A lock started here ended, as `how` ({ reason, code }) says: only exit 0
-- (unlocked, or a second start that found a lock running) and SIGTERM (as
-- at the session's end) end the lock; anything else after it covered the
-- screen locks again at once. Not a property on the root window, which
-- another client could delete, decides.
local function own_lock_ended(gone, how)
  started[gone] = nil
  local fine = (how[1] == "exit" and how[2] == 0) or (how[1] == "signal" and how[2] == 15)
  local named = named_pid()
  if fine and named and named ~= gone and is_lock(named) then
    lock_ended(gone, true)
    adopt(named)
  elseif fine then
    lock_ended(gone, true)
    unlocked()
  elseif how.covered then
    lock_ended(gone, true)
    start()
  else
    lock_ended(gone, false, ("%s ended without locking (%s %s)"):format(M.program, tostring(how[1]), tostring(how[2])))
    unlocked()
  end
end

-- Looks at the watched lock: still running, replaced by another, killed
-- (its name left behind: locked again at once), or ended after an accepted
-- password (its name gone).
check = function()
  if not watched then
    local named = named_pid()
    if named and is_lock(named) then adopt(named) end
    return
  end
  local own = started[watched]
  if own then
    covered(watched)
    if not own.ended then return end  -- its end is told by awesome's spawn
    own.ended.covered = own.covered
    return own_lock_ended(watched, own.ended)
  end
  if is_lock(watched) then return end
  local gone = watched
  local named = named_pid()
  if named and named ~= gone and is_lock(named) then
    lock_ended(gone, true)
    adopt(named)
  elseif named then
    lock_ended(gone, true)
    start()
  else
    lock_ended(gone, true)
    unlocked()
  end
end

-- The stack of awful's keygrabbers, when this version of awesome keeps one
-- where it can be read.
local function keygrabber_stack(awful_keygrabber)
  for i = 1, math.huge do
    local name, value = debug.getupvalue(awful_keygrabber.stop, i)
    if name == nil then return nil end
    if name == "grabbers" and type(value) == "table" then return value end
  end
end

-- Ends every grab of awesome's own, which would keep the keyboard or the
-- pointer from the lock.
local function end_grabs()
  local ok, awful_keygrabber = pcall(require, "awful.keygrabber")
  if ok then
    local stack = keygrabber_stack(awful_keygrabber) or {}
    for _ = 1, 100 do -- a grabber that starts another on Escape cannot keep this going
      local top = stack[#stack]
      if not top then break end
      -- As if the user had pressed Escape: a prompt cancels, a menu closes.
      pcall(top, {}, "Escape", "press")
      pcall(top, {}, "Escape", "release")
      if stack[#stack] == top then pcall(awful_keygrabber.stop, top) end
    end
    local current = awful_keygrabber.current_instance
    if current then pcall(current.stop, current) end
  end
  if capi.keygrabber.isrunning() then capi.keygrabber.stop() end
  if capi.mousegrabber.isrunning() then capi.mousegrabber.stop() end
end

-- Keeps the keyboard from every window while the lock starts: what is
-- typed meanwhile (the password, typed at once after the key binding) is
-- dropped. Lets go once the lock started here says, with its token, that
-- its cover is up, when it takes the keyboard itself; a key binding's own
-- grab ends with it. Another client's "covered" is not believed.
local function hold_keyboard()
  if not pcall(capi.keygrabber.run, function() end) then return end
  local waited = 0
  gears_timer.start_new(HOLD_LOOK_SECONDS, function()
    waited = waited + HOLD_LOOK_SECONDS
    if (watched and covered(watched)) or waited >= HOLD_SECONDS or not watched then
      if capi.keygrabber.isrunning() then capi.keygrabber.stop() end
      return false
    end
    return true
  end)
end

--- Locks the screen now and returns at once: true once a lock runs, or nil
-- and why it cannot be started. Does nothing while locked.
function M.lock()
  if watched and is_lock(watched) then return true end
  end_grabs()
  local named = named_pid()
  if named and is_lock(named) then
    adopt(named)
    return true
  end
  local pid, token_or_why = start()
  if pid then hold_keyboard() end
  return pid and true or nil, not pid and token_or_why or nil
end

--- Whether the screen is locked.
function M.is_locked()
  return locked
end

--- Binds `key` with `modifiers` (by default Mod4+Alt+l) to lock(), among
-- the keys awesome's root window has now: called at the end of rc.lua, after
-- its root.keys(globalkeys), on a line of its own:
--   require("lockauth.awesome").bind_key()
function M.bind_key(modifiers, key)
  local awful_key = require("awful.key")
  local join = require("gears.table").join
  local binding = awful_key(modifiers or { "Mod4", "Mod1" }, key or "l", function() M.lock() end,
    { description = "lock the screen", group = "awesome" })
  capi.root.keys(join(capi.root.keys() or {}, binding))
  return binding
end

watch_timer = gears_timer({ timeout = LOOK_SECONDS, autostart = true, callback = function() check() end })

-- Loaded again after a restart of awesome while locked: the lock still runs,
-- or was killed meanwhile and locks again now.
do
  local named = named_pid()
  if named and is_lock(named) then
    adopt(named)
  elseif named then
    start()
  end
end

return M
