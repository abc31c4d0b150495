-- lockauth.glib: password checks for hosts that run a GLib main loop through
-- lgi (the awesome window manager does). The check runs in lockauth's helper;
-- the main loop watches its descriptor and calls back once with the answer.
--
--   local check, why = require("lockauth.glib").start(password, function(ok, messages)
--     -- ok: true or false; messages: { { kind = "info" | "error", text = "..." }, ... }
--   end)
--   if not check then show(why) end   -- no check could be started: no callback
--   check:cancel()   -- if the answer is no longer wanted: no callback then
--
-- The callback runs exactly once, from the main loop, unless the check is
-- cancelled first. The returned check has the methods of lockauth.start's.

local lockauth = require("lockauth")
local GLib = require("lgi").GLib

local watched = { GLib.IOCondition.IN, GLib.IOCondition.HUP, GLib.IOCondition.ERR, GLib.IOCondition.NVAL }

local Check = {}
Check.__index = Check

function Check:fd() return self._check:fd() end

-- Stops watching; true if the callback was still to come.
function Check:_unwatch()
  local source = self._source
  self._source = nil
  if source then GLib.source_remove(source) end
  return source ~= nil
end

function Check:cancel()
  self:_unwatch()
  self._check:cancel()
end

-- An answer taken by result() or wait() rather than by the watch: the check's
-- descriptor is closed now, so the watch ends here and the callback comes
-- from the main loop all the same.
function Check:_taken(ok, messages)
  if ok ~= nil and self:_unwatch() then
    local callback = self._callback
    GLib.idle_add(GLib.PRIORITY_DEFAULT, function()
      callback(ok, messages)
      return false
    end)
  end
  return ok, messages
end

function Check:result() return self:_taken(self._check:result()) end

-- Blocks until the answer is ready; the callback still comes from the main loop.
function Check:wait() return self:_taken(self._check:wait()) end

Check.__tostring = function(self) return tostring(self._check) end

local M = {}

-- start(password, callback) -> check, or nil and a message when no check
-- can be started (then there is no callback either).
-- An argument error of start(), raised at the position of the code that
-- called it: the nearest Lua function below start that has a line (when
-- start was tail-called or called through pcall, the caller's caller).
local function argument_error(n, expected, got)
  local where = ""
  for level = 3, 30 do
    local info = debug.getinfo(level, "Sl")
    if not info then break end
    if info.currentline and info.currentline > 0 then
      where = ("%s:%d: "):format(info.short_src, info.currentline)
      break
    end
  end
  error(("%sbad argument #%d to 'start' (%s expected, got %s)"):format(where, n, expected, got), 0)
end

function M.start(password, callback)
  if type(password) ~= "string" and type(password) ~= "number" then
    argument_error(1, "string", password == nil and "no value" or type(password))
  end
  if not (type(callback) == "function" or (getmetatable(callback) or {}).__call) then
    argument_error(2, "function", type(callback))
  end
  local started, why = lockauth.start(password)
  if not started then return nil, why end
  local check = setmetatable({ _check = started, _callback = callback }, Check)
  check._source = GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, check._check:fd(), watched, function()
    local ok, messages = check._check:result()
    if ok == nil then return true end   -- not all of the answer is in yet
    check._source = nil
    callback(ok, messages)
    return false
  end)
  return check
end

return M
