-- What lockauth's test hosts share: looking at their own processes and
-- descriptors, waiting with a deadline, files and shell words.
local M = {}

function M.read_file(path)
  local file = io.open(path, "rb")
  if not file then return nil end
  local text = file:read("a")
  file:close()
  return text
end

function M.write_file(path, text)
  local file = assert(io.open(path, "w"))
  file:write(text)
  file:close()
end

-- A word for the shell, quoted.
function M.quote(text)
  return "'" .. tostring(text):gsub("'", "'\\''") .. "'"
end

-- A command line from words, each quoted.
function M.command(words)
  local quoted = {}
  for i, word in ipairs(words) do quoted[i] = M.quote(word) end
  return table.concat(quoted, " ")
end

-- The first line a command prints.
function M.output(words)
  local pipe = assert(io.popen(M.command(words)))
  local line = pipe:read("l")
  pipe:close()
  return line
end

function M.sleep(seconds)
  os.execute("sleep " .. seconds)
end

function M.own_pid()
  return M.read_file("/proc/self/stat"):match("^(%d+)")
end

-- The host's children, as a space-separated list of pids.
function M.children()
  local list = M.read_file("/proc/self/task/" .. M.own_pid() .. "/children") or ""
  return (list:gsub("%s+$", ""))
end

function M.open_fds()
  collectgarbage()
  local count = 0
  local listing = assert(io.popen("ls /proc/" .. M.own_pid() .. "/fd"))
  for _ in listing:lines() do count = count + 1 end
  listing:close()
  return count
end

-- Whether a process has ended: gone, or a zombie nobody reaped yet.
function M.ended(pid)
  local stat = M.read_file("/proc/" .. pid .. "/stat")
  return stat == nil or stat:match("^%d+ %b() (%a)") == "Z"
end

-- The children that are zombies.
function M.zombies()
  local found = {}
  for pid in M.children():gmatch("%d+") do
    if (M.read_file("/proc/" .. pid .. "/stat") or ""):match("^%d+ %b() (%a)") == "Z" then
      found[#found + 1] = pid
    end
  end
  return table.concat(found, " ")
end

-- The CPU time a process has used, in clock ticks.
function M.cpu_ticks(pid)
  local stat = M.read_file("/proc/" .. pid .. "/stat") or ""
  local fields = {}
  for field in stat:gsub("^%d+ %b() ", ""):gmatch("%S+") do fields[#fields + 1] = field end
  return (tonumber(fields[12]) or 0) + (tonumber(fields[13]) or 0)
end

-- Waits up to `seconds` for `holds()` to come true; answers whether it did.
function M.within(seconds, holds)
  for _ = 1, seconds * 20 do
    if holds() then return true end
    M.sleep(0.05)
  end
  return holds()
end

-- A scenario's list of failures, and the function that adds to it.
function M.expectations()
  local failures = {}
  return failures, function(what, holds)
    if not holds then failures[#failures + 1] = what end
  end
end

-- Where the host is in its cases: the runner names it if the host is stuck.
-- (A host under other ids may not write there: then it goes unnamed.)
function M.progress(text)
  local path = os.getenv("LOCKAUTH_TEST_PROGRESS")
  local file = path and io.open(path, "w")
  if file then
    file:write(text)
    file:close()
  end
end

-- The helper the host is running now (the first of its children).
function M.helper_pid()
  local pid
  M.within(5, function()
    pid = M.children():match("^%d+")
    return pid ~= nil
  end)
  return pid
end

-- Whether every helper of the host is gone, zombies included, within 2 s.
-- Any call of the module reaps the helpers that have ended; the check made
-- here needs no helper (PAM could not take its password).
function M.all_helpers_reaped(lockauth)
  return M.within(2, function()
    lockauth.start("x\0"):result()
    return M.children() == ""
  end)
end

-- The log that the stand-in helper writes (see the runner): one "start PID"
-- line when a helper starts and one "end PID STATUS" line when it ends. A
-- helper that ends by itself exits with 0 (answer written) or 1 (its host's
-- end of the channel closed); a signal would show as 128 and more, and a
-- stand-in signalled itself writes no end line.
function M.helpers_log()
  local log = { started = 0, ended = 0, statuses = {} }
  for line in (M.read_file(os.getenv("LOCKAUTH_TEST_SCRATCH") .. "/helpers.log") or ""):gmatch("[^\n]+") do
    local word, status = line:match("^(%a+) %d+ ?(%d*)$")
    if word == "start" then log.started = log.started + 1 end
    if word == "end" then
      log.ended = log.ended + 1
      log.statuses[status] = (log.statuses[status] or 0) + 1
    end
  end
  local parts = {}
  for status, count in pairs(log.statuses) do parts[#parts + 1] = count .. " with " .. status end
  table.sort(parts)
  log.text = ("%d started, %d ended (%s)"):format(log.started, log.ended, table.concat(parts, ", "))
  return log
end

-- Every helper the stand-in started has ended by itself, with a status in
-- `allowed` ({ ["0"] = true, ... }).
function M.helpers_ended_by_themselves(expect, allowed)
  local log
  local settled = M.within(2, function()
    log = M.helpers_log()
    return log.started > 0 and log.ended == log.started
  end)
  expect("every helper ended within 2 s, none by a signal: " .. log.text, settled)
  for status in pairs(log.statuses) do
    expect(("a helper ended with status %s: %s"):format(status, log.text), allowed[status])
  end
end

-- pam_wrapper's directories in this host's private /tmp that belong to one
-- of `pids`: what a process ended before pam_wrapper cleaned up leaves.
function M.wrapper_dirs_of(pids)
  local listing = assert(io.popen("for dir in /tmp/pam.?; do echo \"$dir $(cat \"$dir/pid\" 2>/dev/null)\"; done"))
  local found = {}
  for line in listing:lines() do
    local dir, pid = line:match("^(%S+) (%d+)$")
    if pid and pids[pid] then found[#found + 1] = dir end
  end
  listing:close()
  return table.concat(found, " ")
end

-- Runs the default GLib main loop until `done()` or 20 s; then for `linger`
-- seconds more (time for a callback that should not come).
function M.run_loop_until(done, linger)
  local GLib = require("lgi").GLib
  local loop = GLib.MainLoop()
  local deadline = GLib.get_monotonic_time() + 20e6
  local stop_at
  local poll = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 5, function()
    local now = GLib.get_monotonic_time()
    if not stop_at and (done() or now > deadline) then stop_at = now + (linger or 0) * 1e6 end
    if stop_at and now >= stop_at then loop:quit() end
    return true
  end)
  loop:run()
  GLib.source_remove(poll)
end

return M
