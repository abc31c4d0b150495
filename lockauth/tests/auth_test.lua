-- Drives lockauth from a real lua5.3 host against real Linux-PAM stacks
-- (pam_wrapper with pam_matrix for the "login" service).
--
--   lua5.3 auth_test.lua MODULE_DIR PAM_WRAPPER_LIB PAM_MATRIX_MODULE TEST_DIR [STACK [REPEAT]]
--
-- TEST_DIR holds what the tests build for themselves: pam_fault.so (a PAM
-- module that misbehaves on request), hostcalls.so (a Lua module that sets
-- the host's user ids or replaces the host with exec) and
-- lockauth-check-wrapped (the helper linked with pam_wrapper, for helpers
-- the loader will not preload into).
--
-- Without STACK it runs every stack of the table below, each in a fresh host
-- preloaded with pam_wrapper (the service directory is fixed per process),
-- with a /tmp of its own (pam_wrapper keeps a directory there per process),
-- and stopped with the name of the case it was at if it takes over a minute.
-- With STACK it is that host: it loads the module and checks the stack's
-- cases, REPEAT times over (default 1), through the blocking call, through a
-- check that is waited for and through a check whose result is polled.
--
-- LOCKAUTH_TEST_REPEAT sets REPEAT for every host, LOCKAUTH_TEST_HOST_PREFIX
-- is put before each host's command line (for example a valgrind command), and
-- LOCKAUTH_TEST_PRELOAD names libraries preloaded ahead of pam_wrapper (the
-- sanitizer runtime, for a sanitized module in a stock host).

local module_dir, wrapper_lib, matrix_module, test_dir, only_stack, repeat_count, ending_pidfile = ...
assert(module_dir and wrapper_lib and matrix_module and test_dir,
  "usage: auth_test.lua MODULE_DIR PAM_WRAPPER_LIB PAM_MATRIX_MODULE TEST_DIR [STACK [REPEAT]]")

local MAX_RESP = 512 -- PAM_MAX_RESP_SIZE
local long_ok = ("p"):rep(MAX_RESP - 1)

-- PAM's status codes other than PAM_SUCCESS (PAM_INCOMPLETE is 31), and two
-- that are none of them.
local refusals = {}
for status = 1, 31 do refusals[#refusals + 1] = status end
refusals[#refusals + 1] = 32
refusals[#refusals + 1] = -1

-- What the host sees of its own children and descriptors, to prove that
-- checks leave nothing behind.
local function own_pid()
  local file = assert(io.open("/proc/self/stat"))
  local stat = file:read("l")
  file:close()
  return stat:match("^(%d+)")
end

local function children()
  local file = io.open("/proc/self/task/" .. own_pid() .. "/children")
  local list = file and file:read("a") or ""
  if file then file:close() end
  return list:gsub("%s+$", "")
end

local function open_fds()
  collectgarbage()
  local count = 0
  local listing = assert(io.popen("ls /proc/" .. own_pid() .. "/fd"))
  for _ in listing:lines() do count = count + 1 end
  listing:close()
  return count
end

local function sleep(seconds)
  os.execute("sleep " .. seconds)
end

-- A scenario's list of failures, and the function that adds to it.
local function expectations()
  local failures = {}
  return failures, function(what, holds)
    if not holds then failures[#failures + 1] = what end
  end
end

-- A word for the shell, quoted.
local function quote(text)
  return "'" .. text:gsub("'", "'\\''") .. "'"
end

local function read_file(path)
  local file = io.open(path, "rb")
  if not file then return nil end
  local text = file:read("a")
  file:close()
  return text
end

-- Whether a process has ended: gone, or a zombie nobody reaped yet.
local function ended(pid)
  local stat = read_file("/proc/" .. pid .. "/stat")
  return stat == nil or stat:match("^%d+ %b() (%a)") == "Z"
end

-- Waits up to `seconds` for `holds()` to come true; answers whether it did.
local function within(seconds, holds)
  for _ = 1, seconds * 20 do
    if holds() then return true end
    sleep(0.05)
  end
  return holds()
end

-- Where the host is in its cases: the runner names it if the host is stuck.
local function progress(text)
  local path = os.getenv("LOCKAUTH_TEST_PROGRESS")
  local file = path and io.open(path, "w")
  if file then
    file:write(text)
    file:close()
  end
end

-- The helpers' log that the stand-in helper writes (see run_all): one
-- "start PID" line when a helper starts and one "end PID STATUS" line when it
-- ends. A helper that ends by itself exits with 0 (answer written) or 1 (its
-- host's end of the channel closed); a signal would show as 128 and more,
-- and a stand-in signalled itself writes no end line.
local function helpers_log()
  local log = { started = 0, ended = 0, statuses = {} }
  for line in (read_file(os.getenv("LOCKAUTH_TEST_HELPERS_LOG") or "") or ""):gmatch("[^\n]+") do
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
local function helpers_ended_by_themselves(expect, allowed)
  local log
  local settled = within(2, function()
    log = helpers_log()
    return log.started > 0 and log.ended == log.started
  end)
  expect("every helper ended within 2 s, none by a signal: " .. log.text, settled)
  for status in pairs(log.statuses) do
    expect(("a helper ended with status %s: %s"):format(status, log.text), allowed[status])
  end
end

-- Whether every helper of the host is gone, zombies included, within 2 s.
-- Any call of the module reaps the helpers that have ended; the check made
-- here needs no helper (PAM could not take its password).
local function all_helpers_reaped(lockauth)
  return within(2, function()
    lockauth.start("x\0"):result()
    return children() == ""
  end)
end

-- The helper the host is running now (the first of its children).
local function helper_pid()
  local pid
  within(5, function()
    pid = children():match("^%d+")
    return pid ~= nil
  end)
  return pid
end

-- pam_wrapper's directories in this host's private /tmp that belong to one
-- of `pids`: what a process ended before pam_wrapper cleaned up leaves.
-- (Other processes, such as a shell that execs, leave theirs too.)
local function wrapper_dirs_of(pids)
  local listing = assert(io.popen("for dir in /tmp/pam.?; do echo \"$dir $(cat \"$dir/pid\" 2>/dev/null)\"; done"))
  local found = {}
  for line in listing:lines() do
    local dir, pid = line:match("^(%S+) (%d+)$")
    if pid and pids[pid] then found[#found + 1] = dir end
  end
  listing:close()
  return table.concat(found, " ")
end

-- Each stack: the auth lines of the "login" service (PASSDB is the password
-- file, FAULT the test's misbehaving module, TALLY a scratch directory), the
-- passwords stored per user ({ user = password }, or one password for the
-- current user), and either cases or a scenario.
-- A case's `args` are passed as they are (n = argument count); `want` is the
-- boolean answer, or "error" for a Lua error; `messages`, if given, is what a
-- check must report, in order, as { kind, Lua pattern of the text }. A case
-- with `only = "check"` is not given to the blocking call (it would take the
-- host down with it). A scenario is a function(lockauth) returning a list of
-- failures.
local stacks = {
  matrix = {
    service = "auth required MATRIX passdb=PASSDB",
    password = "secret",
    cases = {
      { "correct password", args = { "secret", n = 1 }, want = true },
      { "wrong password", args = { "Secret", n = 1 }, want = false },
      { "empty password", args = { "", n = 1 }, want = false },
      -- The blocking call takes its last argument, a check its first: a
      -- check is often started with a call of several results, such as gsub's.
      { "two arguments: the call takes the last, a check the first", args = { "wrong", "secret", n = 2 },
        want = true, want_check = false },
      { "two arguments: the other way round", args = { "secret", "wrong", n = 2 }, want = false, want_check = true },
      { "gsub's count after the password", args = table.pack(("secret\n"):gsub("\n$", "")),
        want = false, want_check = true },
      { "prefix before a NUL byte", args = { "secret\0tail", n = 1 }, want = false },
      { "no argument", args = { n = 0 }, want = "error" },
      { "nil", args = { nil, n = 1 }, want = "error" },
      { "a table", args = { {}, n = 1 }, want = "error" },
      { "a table before the password", args = { {}, "secret", n = 2 }, want = true, want_check = "error" },
      { "a boolean after the password", args = { "secret", true, n = 2 }, want = "error", want_check = true },
    },
  },
  number = {
    service = "auth required MATRIX passdb=PASSDB",
    password = "42",
    cases = {
      { "integer tested as its text", args = { 42, n = 1 }, want = true },
      { "float text differs", args = { 42.0, n = 1 }, want = false },
      { "string of the number", args = { "42", n = 1 }, want = true },
    },
  },
  long = {
    service = "auth required MATRIX passdb=PASSDB",
    password = long_ok,
    cases = {
      { "longest password PAM takes", args = { long_ok, n = 1 }, want = true },
      { "one byte longer than PAM takes", args = { long_ok .. "x", n = 1 }, want = false },
      { "far longer", args = { long_ok .. ("x"):rep(100000), n = 1 }, want = false },
    },
  },
  verbose = {
    service = "auth required MATRIX passdb=PASSDB verbose",
    password = "secret",
    cases = {
      { "success message after the prompt", args = { "secret", n = 1 }, want = true },
      { "error message after the prompt", args = { "wrong", n = 1 }, want = false },
    },
  },
  echo_on = {
    service = "auth required MATRIX passdb=PASSDB echo",
    password = "secret",
    cases = {
      { "echo-on prompt answered", args = { "secret", n = 1 }, want = true },
      { "echo-on prompt, wrong", args = { "wrong", n = 1 }, want = false },
    },
  },
  info_first = {
    service = "auth optional pam_echo.so Welcome to Corvane\nauth required MATRIX passdb=PASSDB verbose",
    password = "secret",
    cases = {
      { "information message, then the prompt", args = { "secret", n = 1 }, want = true },
      { "information message, then a wrong answer", args = { "wrong", n = 1 }, want = false },
    },
  },
  deny = {
    service = "auth required pam_deny.so",
    password = "secret",
    cases = {
      { "a stack that refuses", args = { "secret", n = 1 }, want = false },
    },
  },
  permit = {
    service = "auth required pam_permit.so",
    password = "secret",
    cases = {
      { "a stack that never asks", args = { "anything", n = 1 }, want = true },
    },
  },
  -- A real user id with no entry in the user database: even a stack that
  -- accepts everyone must not be asked. Needs root to take such an id.
  unknown_user = {
    service = "auth required pam_permit.so",
    password = "secret",
    run_as = "setpriv --reuid=54321 --regid=54321 --clear-groups",
    cases = {
      { "no user name, no authentication", args = { "anything", n = 1 }, want = false },
    },
  },
  -- The host's real and effective user ids differ: the password checked is
  -- the real user's. Its helper is started with ids that make the loader skip
  -- LD_PRELOAD, so it is the build of the helper linked with pam_wrapper.
  real_user = {
    service = "auth required MATRIX passdb=PASSDB",
    password = { nobody = "nobody's", root = "root's" },
    ids = { real = "nobody", effective = "root" },
    cases = {
      { "the real user's password", args = { "nobody's", n = 1 }, want = true },
      { "the effective user's password", args = { "root's", n = 1 }, want = false },
    },
  },
  missing_passdb = {
    service = "auth required MATRIX passdb=TALLY/no-such-passdb",
    password = "secret",
    cases = { { "no password database", args = { "secret", n = 1 }, want = false } },
  },
  missing_module = {
    service = "auth required TALLY/pam_not_installed.so\nauth sufficient MATRIX passdb=PASSDB",
    password = "secret",
    cases = { { "a module that is not installed", args = { "secret", n = 1 }, want = false } },
  },
  -- A question no password conversation answers: refused without a crash.
  radio = {
    service = "auth required FAULT radio",
    password = "secret",
    cases = { { "a radio question", args = { "secret", n = 1 }, want = false } },
  },
  -- Only the prompt gets the password; information and error messages get nothing.
  replies = {
    service = "auth requisite FAULT replies\nauth required MATRIX passdb=PASSDB",
    password = "secret",
    cases = {
      { "prompt and messages in one call", args = { "secret", n = 1 }, want = true,
        messages = { { "info", "^An information message$" }, { "error", "^An error message$" } } },
      { "prompt and messages, wrong password", args = { "wrong", n = 1 }, want = false },
    },
  },
  messages = {
    service = "auth optional pam_echo.so First\nauth optional FAULT error=Second\n"
      .. "auth optional pam_echo.so Third\nauth required MATRIX passdb=PASSDB",
    password = "secret",
    cases = {
      { "messages in the order PAM sent them", args = { "secret", n = 1 }, want = true,
        messages = { { "info", "^First$" }, { "error", "^Second$" }, { "info", "^Third$" } } },
      { "messages with a wrong password", args = { "wrong", n = 1 }, want = false,
        messages = { { "info", "^First$" }, { "error", "^Second$" }, { "info", "^Third$" } } },
    },
  },
  -- After three failures the account is locked: the right password is refused,
  -- and the check says why.
  faillock = {
    service = "auth required pam_faillock.so preauth dir=TALLY deny=3 unlock_time=600 even_deny_root nodelay\n"
      .. "auth [success=1 default=bad] MATRIX passdb=PASSDB\n"
      .. "auth [default=die] pam_faillock.so authfail dir=TALLY deny=3 unlock_time=600 even_deny_root nodelay\n"
      .. "auth sufficient pam_faillock.so authsucc dir=TALLY deny=3 unlock_time=600 even_deny_root nodelay",
    password = "secret",
    cases = {
      { "first failure", args = { "wrong", n = 1 }, want = false },
      { "second failure", args = { "wrong", n = 1 }, want = false },
      { "third failure", args = { "wrong", n = 1 }, want = false },
      { "locked: the right password is refused, with the reason", args = { "secret", n = 1 }, want = false,
        messages = { { "info", "^The account is locked due to 3 failed logins%.$" }, { "info", "left to unlock" } } },
    },
  },
  crash = {
    service = "auth required FAULT crash",
    password = "secret",
    cases = { { "a module that crashes", args = { "secret", n = 1 }, want = false, only = "check" } },
  },
  -- PAM's longest messages, more of them than a helper passes on: the
  -- first 64 arrive whole up to PAM's limit on a message, the answer too.
  flood = {
    service = "auth optional FAULT flood=80\nauth required MATRIX passdb=PASSDB",
    password = "secret",
    cases = (function()
      local want = {}
      for n = 0, 63 do want[#want + 1] = { "error", ("^%03d%s$"):format(n, ("x"):rep(509)) } end
      return {
        { "64 messages of 512 bytes, then the answer", args = { "secret", n = 1 }, want = true, messages = want },
        { "64 messages of 512 bytes, then a refusal", args = { "wrong", n = 1 }, want = false, messages = want },
      }
    end)(),
  },
  -- A module that never answers: the check runs until it is cancelled or
  -- collected; then its helper ends by itself, unsignalled, and nothing of
  -- it is left. The helper is the stand-in that logs how each one ended.
  hang = {
    service = "auth required FAULT hang",
    password = "secret",
    standin = true,
    scenario = function(lockauth)
      local failures, expect = expectations()
      local fds = open_fds()
      local check = lockauth.start("secret")
      sleep(0.2)
      expect("a hanging check has no result", check:result() == nil)
      expect("a hanging check has a descriptor", math.type(check:fd()) == "integer")
      expect("the helper runs", children() ~= "")
      check:cancel()
      expect("result stays nil after cancel", check:result() == nil and select("#", check:result()) == 1)
      expect("wait answers nil after cancel", check:wait() == nil)
      expect("no descriptor after cancel", check:fd() == nil)
      check = nil -- luacheck: ignore
      progress("hang: three checks collected while they run")
      for _ = 1, 3 do lockauth.start("secret") end
      sleep(0.1)
      collectgarbage()
      collectgarbage()
      helpers_ended_by_themselves(expect, { ["1"] = true })
      local settled = all_helpers_reaped(lockauth)
      expect("no helper and no zombie after cancelling and collecting: " .. children(), settled)
      expect("no descriptor left", open_fds() == fds)
      return failures
    end,
  },
  -- The helper process itself, hanging in PAM: nothing of the password in
  -- its arguments or environment, none of the host's descriptors but its
  -- channel, the program beside the module whatever the environment says,
  -- and gone within 2 s of its check being cancelled. Reading another
  -- process's /proc entries of a helper that is not dumpable needs root.
  helper_process = {
    service = "auth required FAULT hang",
    password = "secret",
    env = "LOCKAUTH_HELPER=TEST/lockauth-check-wrapped LOCKAUTH_CHECK=TEST/lockauth-check-wrapped "
      .. "LOCKAUTH_HELPER_PATH=TEST/lockauth-check-wrapped",
    scenario = function(lockauth)
      local failures, expect = expectations()
      local password = "a password 8f0c1"
      local leaked = assert(io.open(os.tmpname(), "w")) -- a descriptor without close-on-exec
      local check = lockauth.start(password)
      local pid = helper_pid()
      expect("the helper runs", pid ~= nil)
      if pid and read_file("/proc/" .. pid .. "/environ") then
        expect("the password is not in the helper's environment",
          not read_file("/proc/" .. pid .. "/environ"):find(password, 1, true))
        expect("the password is not in the helper's arguments",
          not read_file("/proc/" .. pid .. "/cmdline"):find(password, 1, true))
        local exe = assert(io.popen("readlink /proc/" .. pid .. "/exe")):read("l")
        local beside = assert(io.popen("realpath " .. quote(module_dir .. "/lockauth/lockauth-check"))):read("l")
        expect(("the helper is the program beside the module, not %s"):format(exe), exe == beside)
        local listing = assert(io.popen("ls /proc/" .. pid .. "/fd"))
        local open = {}
        for fd in listing:lines() do open[#open + 1] = fd end
        listing:close()
        table.sort(open, function(x, y) return tonumber(x) < tonumber(y) end)
        expect("the helper holds only its standard streams and its channel, not " .. table.concat(open, " "),
          table.concat(open, " ") == "0 1 2 3")
      else
        print("SKIP helper_process: the helper's /proc entries need root")
      end
      check:cancel()
      expect("the helper is gone within 2 s of cancel", pid and within(2, function() return ended(pid) end))
      leaked:close()
      return failures
    end,
  },
  -- A host that ends while its check hangs in PAM: it exits, is killed, dies
  -- of a crash or replaces itself with exec. The helper must not outlive it.
  ending = {
    service = "auth required FAULT hang",
    password = "secret",
    scenario = function()
      local failures, expect = expectations()
      for _, how in ipairs({ "exit", "kill", "crash", "exec" }) do
        progress("ending: a host that ends by " .. how)
        local pidfile = os.tmpname()
        os.execute(("%s %s %s %s %s %s --ending-host %s %s >/dev/null 2>&1 &"):format(
          quote(arg[-1]), quote(arg[0]), quote(module_dir), quote(wrapper_lib), quote(matrix_module),
          quote(test_dir), how, quote(pidfile)))
        local host, helper
        within(10, function()
          host, helper = (read_file(pidfile) or ""):match("^(%d+) (%d+)\n")
          return helper ~= nil
        end)
        expect(how .. ": the host started a check", helper ~= nil)
        if helper then
          expect(how .. ": the helper is gone within 2 s", within(2, function() return ended(helper) end))
          if how == "exec" then
            expect("exec: the host still runs, as another program", not ended(host))
            os.execute("kill " .. host)
          end
        end
        os.remove(pidfile)
      end
      return failures
    end,
  },
  -- Many checks answered, waited for or polled: each helper finishes PAM and
  -- exits by itself (pam_wrapper removes its directory), and the module reaps
  -- every one of them without a zombie piling up.
  answered = {
    service = "auth required MATRIX passdb=PASSDB",
    password = "secret",
    scenario = function(lockauth)
      local failures, expect = expectations()
      local most, helpers = 0, {}
      for i = 1, 100 do
        local check = lockauth.start(i % 2 == 0 and "secret" or "wrong")
        for pid in children():gmatch("%d+") do helpers[pid] = true end
        local ok = i % 4 < 2 and check:wait() or nil
        while ok == nil do ok = check:result() end
        expect(("check %d answers"):format(i), ok == (i % 2 == 0))
        expect(("check %d has no descriptor once answered"):format(i), check:fd() == nil)
        local _, count = children():gsub("%d+", "")
        most = math.max(most, count)
      end
      -- Each is reaped by a later call once it has exited (which a sanitized
      -- helper takes its time to do): a few at once at the most.
      expect(("helpers pile up: %d at once"):format(most), most <= 10)
      local settled = all_helpers_reaped(lockauth)
      expect("no helper and no zombie left: " .. children(), settled)
      local left
      local clean = within(2, function()
        left = wrapper_dirs_of(helpers)
        return left == ""
      end)
      expect("answered helpers left pam_wrapper's directories: " .. left, clean)
      return failures
    end,
  },
  -- The helper is not where the module looks for it: no check, a message
  -- that names where it was looked for, and lockauth.glib never calls back.
  no_helper = {
    service = "auth required MATRIX passdb=PASSDB",
    password = "secret",
    no_helper = true,
    memcheck = false, -- lgi's own allocations are not this module's to check
    scenario = function(lockauth)
      local failures, expect = expectations()
      local check, why = lockauth.start("secret")
      expect("start answers nil", check == nil)
      expect("the message names the helper's path: " .. tostring(why),
        type(why) == "string" and why:find(module_dir .. "/lockauth/lockauth-check", 1, true) ~= nil)
      expect("the blocking call still works", lockauth.auth_current_user("secret") == true)
      local ok, err = pcall(lockauth.start)
      expect("a missing password is still an argument error", not ok and err:find("bad argument #1", 1, true))

      package.path = module_dir .. "/lua/?.lua;" .. package.path
      local glib = require("lockauth.glib")
      local calls = 0
      check, why = glib.start("secret", function() calls = calls + 1 end)
      local context = require("lgi").GLib.MainContext.default()
      for _ = 1, 10 do context:iteration(false) end
      expect("lockauth.glib answers nil and the message: " .. tostring(why),
        check == nil and type(why) == "string" and why:find("lockauth-check", 1, true) ~= nil)
      expect("lockauth.glib never calls back", calls == 0)
      -- Argument errors name the caller's line, not lockauth.glib's.
      for _, args in ipairs({ { {}, function() end }, { "secret" } }) do
        ok, err = pcall(function() glib.start(table.unpack(args)) end)
        expect("an argument error names the caller: " .. tostring(err),
          not ok and err:find("auth_test.lua:", 1, true) and err:find("bad argument", 1, true))
      end
      return failures
    end,
  },
  -- lockauth.glib in a GLib main loop: a check waits out a fail delay while
  -- the loop goes on ticking, and the callback comes once, from the loop.
  glib = {
    service = "auth optional pam_faildelay.so delay=3000000\nauth required MATRIX passdb=PASSDB",
    password = "secret",
    memcheck = false, -- lgi's own allocations are not this module's to check
    scenario = function()
      local failures, expect = expectations()
      local GLib = require("lgi").GLib
      package.path = module_dir .. "/lua/?.lua;" .. package.path
      local glib = require("lockauth.glib")
      local loop = GLib.MainLoop()
      local ticks = 0
      local ticker = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 10, function() ticks = ticks + 1; return true end)
      local answers = {}
      local function run_until(done)
        local guard = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 20000, function() loop:quit(); return false end)
        local poll = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 5, function()
          if done() then loop:quit() end
          return true
        end)
        loop:run()
        GLib.source_remove(poll)
        GLib.source_remove(guard)
      end
      local function run_for(microseconds)
        local deadline = GLib.get_monotonic_time() + microseconds
        run_until(function() return GLib.get_monotonic_time() > deadline end)
      end

      -- A wrong password on a fail-delay stack: false, after the delay.
      local began = GLib.get_monotonic_time()
      local check = glib.start("wrong", function(ok, messages)
        answers[#answers + 1] = { ok = ok, messages = messages, at = GLib.get_monotonic_time() }
      end)
      expect("a running check has no answer yet", check:result() == nil and #answers == 0)
      run_until(function() return #answers > 0 end)
      run_for(200000) -- time for a second callback, if one were to come
      expect("one answer, false", #answers == 1 and answers[1].ok == false and type(answers[1].messages) == "table")
      local waited = answers[1] and (answers[1].at - began) / 1e6 or 0
      expect(("the answer waits out the fail delay (%.2f s)"):format(waited), waited >= 1)
      -- Ticks every 10 ms over at least a second: a loop blocked by the check
      -- would have ticked once or twice.
      expect(("the loop kept ticking while the check ran (%d ticks)"):format(ticks), ticks >= 50)

      -- The right password; once the callback came, taking the answer again
      -- does not bring a second one.
      answers = {}
      local right = glib.start("secret", function(ok, messages)
        answers[#answers + 1] = { ok = ok, messages = messages }
      end)
      run_until(function() return #answers > 0 end)
      expect("the right password answers true", #answers == 1 and answers[1].ok == true)
      expect("the answer can be taken again", right:result() == true and right:wait() == true)
      run_for(200000)
      expect("taking the answer again brings no second callback", #answers == 1)

      -- wait() answers at once and the callback still comes, once, from the loop.
      answers = {}
      local waited_check = glib.start("secret", function(ok) answers[#answers + 1] = { ok = ok } end)
      local ok = waited_check:wait()
      expect("wait answers", ok == true and #answers == 0)
      run_until(function() return #answers > 0 end)
      run_for(200000)
      expect("after wait the callback comes once", #answers == 1 and answers[1].ok == true)

      -- result() taken outside the loop closes the check's descriptor, and the
      -- host may open something else under the same number (here a FIFO that
      -- stays silent): the callback still comes once, from the loop.
      answers = {}
      local polled = glib.start("secret", function(ok) answers[#answers + 1] = { ok = ok } end)
      local polled_fd = polled:fd()
      local deadline = GLib.get_monotonic_time() + 10000000
      while polled:result() == nil and GLib.get_monotonic_time() < deadline do sleep(0.01) end
      local fifo = os.tmpname()
      os.remove(fifo)
      os.execute("mkfifo " .. fifo)
      local silent = {}
      repeat -- opened for reading and writing, a FIFO opens at once
        silent[#silent + 1] = io.open(fifo, "r+")
      until #silent == 64 or os.execute("test -p /proc/" .. own_pid() .. "/fd/" .. polled_fd)
      run_until(function() return #answers > 0 end)
      run_for(200000)
      for _, file in ipairs(silent) do file:close() end
      os.remove(fifo)
      expect("after result() the callback comes once", #answers == 1 and answers[1].ok == true)

      -- A cancelled check never calls back, its helper ends at once rather
      -- than after the fail delay (so the refusal it was heading for never
      -- counts), and nothing of it is left for the loop to watch.
      GLib.source_remove(ticker)
      answers = {}
      run_for(200000)
      local before = " " .. children() .. " "
      local cancelled = glib.start("wrong", function(ok) answers[#answers + 1] = { ok = ok } end)
      local helper
      for pid in children():gmatch("%d+") do
        if not before:find(" " .. pid .. " ", 1, true) then helper = pid end
      end
      cancelled:cancel()
      local context = GLib.MainContext.default()
      local dispatched = 0
      for _ = 1, 5 do
        if context:iteration(false) then dispatched = dispatched + 1 end
      end
      expect(("the loop is idle after cancel, not dispatching (%d of 5)"):format(dispatched), dispatched == 0)
      expect("the cancelled check's helper ends within 2 s, not after the fail delay",
        helper and within(2, function() return ended(helper) end))
      run_for(300000)
      expect("no callback after cancel", #answers == 0 and cancelled:result() == nil)

      expect("a callback is required", not pcall(glib.start, "secret"))
      expect("the password follows start's rules", not pcall(glib.start, {}, function() end))
      return failures
    end,
  },
  -- Several checks at once, each answered on its own; many in a row leave no
  -- helper and no descriptor behind.
  concurrent = {
    service = "auth required MATRIX passdb=PASSDB",
    password = "secret",
    -- Each helper gets a /tmp of its own from the stand-in: pam_wrapper's
    -- choice of a directory is not safe among processes started together.
    standin = true,
    scenario = function(lockauth)
      local failures, expect = expectations()
      local fds = open_fds()
      local passwords = { "secret", "wrong", "secret", "", "secret\0", "secret" }
      local checks = {}
      for i, password in ipairs(passwords) do checks[i] = lockauth.start(password) end
      for i = #passwords, 1, -1 do
        local ok, messages = checks[i]:wait()
        expect(("check %d answers"):format(i), ok == (passwords[i] == "secret") and type(messages) == "table")
        expect(("check %d keeps its answer"):format(i), checks[i]:result() == ok)
      end
      checks = nil -- luacheck: ignore
      for i = 1, 60 do
        local check = lockauth.start(i % 2 == 0 and "secret" or "wrong")
        if i % 20 == 0 then check:cancel() elseif i % 3 == 1 then check:wait() end
      end
      collectgarbage()
      collectgarbage()
      helpers_ended_by_themselves(expect, { ["0"] = true, ["1"] = true })
      local settled = all_helpers_reaped(lockauth)
      expect("no helper and no zombie left after 60 checks: " .. children(), settled)
      expect("no descriptor left after 60 checks", open_fds() == fds)
      return failures
    end,
  },
}

-- Every PAM status but success is a refusal: a check never fails open...
-- (The module takes the same path through each of them, which the other
-- stacks already take under valgrind.)
for _, status in ipairs(refusals) do
  stacks["status_" .. status] = {
    service = "auth required FAULT status=" .. status,
    password = "secret",
    memcheck = false,
    cases = { { "PAM status " .. status, args = { "secret", n = 1 }, want = false } },
  }
end
-- ...and the same module does let the user in when it says so.
stacks.status_0 = {
  service = "auth required FAULT status=0",
  password = "secret",
  cases = { { "PAM_SUCCESS", args = { "secret", n = 1 }, want = true } },
}

-- The three ways a host can ask: the blocking call, a check waited for, and
-- a check whose result is polled. Each returns ok, answer, messages (or
-- false, error message). A check that could not be started, or that still
-- has a descriptor once answered, is an error here.
local function started(lockauth, args)
  local ok, check, why = pcall(lockauth.start, table.unpack(args, 1, args.n))
  if ok and not check then return false, "no check: " .. tostring(why) end
  return ok, check
end

local function answered(check, answer, messages)
  if check:fd() ~= nil then return false, "a descriptor once answered: " .. tostring(check:fd()) end
  return true, answer, messages
end

local ways = {
  call = function(lockauth, args)
    return pcall(lockauth.auth_current_user, table.unpack(args, 1, args.n))
  end,
  wait = function(lockauth, args)
    local ok, check = started(lockauth, args)
    if not ok then return false, check end
    return answered(check, check:wait())
  end,
  poll = function(lockauth, args)
    local ok, check = started(lockauth, args)
    if not ok then return false, check end
    local answer, messages = check:result()
    while answer == nil do
      assert(math.type(check:fd()) == "integer", "a running check has no descriptor")
      answer, messages = check:result()
    end
    return answered(check, answer, messages)
  end,
}

local function describe_messages(messages)
  local parts = {}
  for _, message in ipairs(messages or {}) do
    parts[#parts + 1] = tostring(message.kind) .. ":" .. tostring(message.text)
  end
  return "{" .. table.concat(parts, " | ") .. "}"
end

local function messages_match(messages, want)
  if type(messages) ~= "table" or #messages ~= #want then return false end
  for i, expected in ipairs(want) do
    local message = messages[i]
    if message.kind ~= expected[1] or type(message.text) ~= "string" or not message.text:find(expected[2]) then
      return false
    end
  end
  return true
end

local function run_host(stack_name, repeats)
  local stack = stacks[stack_name]
  -- Make sure the module under test is the one given.
  package.cpath = module_dir .. "/?.so;" .. test_dir .. "/?.so;" .. package.cpath
  local found = package.searchpath("lockauth", package.cpath)
  assert(found == module_dir .. "/lockauth.so", "lockauth would load from " .. tostring(found))
  assert(package.loaded.lockauth == nil, "lockauth is already loaded")

  if stack.ids then
    local function uid(name) return tonumber(assert(io.popen("id -u " .. name)):read("l")) end
    local real, effective = uid(stack.ids.real), uid(stack.ids.effective)
    assert(require("hostcalls").setresuid(real, effective, effective), "cannot set the host's user ids")
  end

  local lockauth = require("lockauth")
  local names = {}
  for name, value in pairs(lockauth) do
    names[#names + 1] = name .. ":" .. type(value)
  end
  table.sort(names)
  assert(table.concat(names, ", ") == "auth_current_user:function, start:function",
    "the module table holds " .. table.concat(names, ", "))

  local failures = 0
  local function fail(text)
    failures = failures + 1
    print(("FAIL %s: %s"):format(stack_name, text))
  end
  -- A scenario runs once: it makes many checks of its own.
  if stack.scenario then
    progress(stack_name .. ": scenario")
    for _, failure in ipairs(stack.scenario(lockauth)) do fail(failure) end
  end
  for _ = 1, repeats do
    for _, case in ipairs(stack.cases or {}) do
      for _, way in ipairs({ "call", "wait", "poll" }) do
        if case.only == "check" and way == "call" then
          goto next_way
        end
        progress(("%s: %s (%s)"):format(stack_name, case[1], way))
        local ok, result, messages = ways[way](lockauth, case.args)
        local got = "error"
        if ok then got = result end
        local want = case.want
        if way ~= "call" and case.want_check ~= nil then want = case.want_check end
        if got ~= want or (ok and type(result) ~= "boolean") then
          fail(("%s (%s): want %s, got %s"):format(case[1], way, tostring(want),
            ok and tostring(result) or "error: " .. tostring(result)))
        elseif want == "error" and not tostring(result):find("bad argument", 1, true) then
          fail(("%s (%s): not an argument error: %s"):format(case[1], way, tostring(result)))
        elseif way ~= "call" and ok and type(messages) ~= "table" then
          fail(("%s (%s): messages are a %s"):format(case[1], way, type(messages)))
        elseif way ~= "call" and case.messages and not messages_match(messages, case.messages) then
          fail(("%s (%s): messages %s"):format(case[1], way, describe_messages(messages)))
        end
        ::next_way::
      end
    end
  end
  os.exit(failures == 0 and 0 or 1)
end

-- A host of the "ending" stack: starts a check that hangs, writes its own
-- pid and its helper's to PIDFILE, then ends the way it is told.
local function run_ending_host(how, pidfile)
  package.cpath = module_dir .. "/?.so;" .. test_dir .. "/?.so;" .. package.cpath
  local check = assert(require("lockauth").start("secret"))
  local helper = helper_pid()
  local file = assert(io.open(pidfile, "w"))
  file:write(own_pid(), " ", tostring(helper), "\n")
  file:close()
  if how == "exit" then
    os.exit(0) -- without closing the Lua state: no collection cancels the check
  elseif how == "kill" or how == "crash" then
    os.execute(("kill -%s %s"):format(how == "kill" and "KILL" or "SEGV", own_pid()))
    sleep(5)
  elseif how == "exec" then
    require("hostcalls").exec("/bin/sleep", "4")
  end
  error("the host did not end: " .. tostring(check))
end

local function write(path, text)
  local file = assert(io.open(path, "w"))
  file:write(text)
  file:close()
end

local function count_cases(stack, repeats)
  local count = 0
  for _, case in ipairs(stack.cases or {}) do
    count = count + (case.only and 2 or 3)
  end
  return count * repeats + (stack.scenario and 1 or 0)
end

local function run_all()
  local user = assert(io.popen("id -un")):read("l")
  local script = arg[0]
  local host = assert(io.popen("command -v lua5.3")):read("l") or "lua5.3"
  local names = {}
  for name in pairs(stacks) do names[#names + 1] = name end
  table.sort(names)

  local host_prefix = os.getenv("LOCKAUTH_TEST_HOST_PREFIX") or ""
  local preload, wrapper_env = wrapper_lib, ""
  if (os.getenv("LOCKAUTH_TEST_PRELOAD") or "") ~= "" then
    preload = os.getenv("LOCKAUTH_TEST_PRELOAD") .. " " .. wrapper_lib
    -- pam_wrapper leaves out RTLD_DEEPBIND, which the sanitizer refuses, only
    -- when it sees the sanitizer in LD_PRELOAD; a helper the loader ran in
    -- secure mode has no LD_PRELOAD, so it is told so (pam_wrapper reads
    -- this variable under uid_wrapper's name).
    wrapper_env = "UID_WRAPPER_DISABLE_DEEPBIND=1"
  end
  local repeats = tonumber(os.getenv("LOCKAUTH_TEST_REPEAT")) or 1
  local private_tmp = script:gsub("[^/]*$", "") .. "../../tests/private-tmp.sh"
  -- A sanitized build runs several times slower, and says so here.
  local kStuckSeconds = tonumber(os.getenv("LOCKAUTH_TEST_STUCK_SECONDS")) or 50
  local passed, failed = 0, 0
  local is_root = assert(io.popen("id -u")):read("l") == "0"
  for _, name in ipairs(names) do
    local stack = stacks[name]
    if (stack.run_as or stack.ids) and not is_root then
      print("SKIP stack " .. name .. ": needs root")
      goto next_stack
    end
    if stack.memcheck == false and host_prefix ~= "" then
      print("SKIP stack " .. name .. ": not under " .. host_prefix:match("^%S+"))
      goto next_stack
    end
    local dir = os.tmpname()
    os.remove(dir)
    assert(os.execute("mkdir -p " .. quote(dir .. "/services") .. " " .. quote(dir .. "/tally")
      .. " && chmod -R a+rX " .. quote(dir)))
    local passwords = type(stack.password) == "table" and stack.password or { [user] = stack.password }
    local passdb = {}
    for name_, password in pairs(passwords) do
      passdb[#passdb + 1] = ("%s:%s:login\n"):format(name_, password)
    end
    write(dir .. "/passdb", table.concat(passdb))
    local service = stack.service:gsub("MATRIX", matrix_module):gsub("FAULT", test_dir .. "/pam_fault.so")
      :gsub("PASSDB", dir .. "/passdb"):gsub("TALLY", dir .. "/tally")
    write(dir .. "/services/login", service .. "\n")
    write(dir .. "/services/other", "auth required pam_deny.so\n")

    -- A host under other user ids loads the module and its helper from the
    -- scratch directory, whatever the permissions of the build tree; a host
    -- whose helper cannot be preloaded gets the helper linked with pam_wrapper.
    -- A stack with a stand-in helper gets a script that runs the helper
    -- linked with pam_wrapper in a /tmp of its own and logs how it ended
    -- (see helpers_log); its host is not preloaded, so that nothing else
    -- makes pam_wrapper directories beside the helpers'.
    local host_script, host_modules, host_preload = script, module_dir, preload
    if stack.run_as or stack.ids or stack.standin or stack.no_helper then
      host_script, host_modules = dir .. "/auth_test.lua", dir .. "/modules"
      local helper = stack.ids and test_dir .. "/lockauth-check-wrapped" or module_dir .. "/lockauth/lockauth-check"
      assert(os.execute(("mkdir -p %s/lockauth %s/lua && cp %s %s && cp %s %s && cp %s %s/lockauth/lockauth-check && cp -R %s %s"):format(
        quote(host_modules), quote(host_modules), quote(script), quote(host_script), quote(module_dir .. "/lockauth.so"),
        quote(host_modules), quote(helper), quote(host_modules), quote(module_dir .. "/lua/lockauth"),
        quote(host_modules .. "/lua"))))
    end
    if stack.standin then
      host_preload = os.getenv("LOCKAUTH_TEST_PRELOAD") or ""
      write(host_modules .. "/lockauth/lockauth-check", ("#!/bin/sh\necho \"start $$\" >>%s\n%s %s\necho \"end $$ $?\" >>%s\n")
        :format(quote(dir .. "/helpers.log"), quote(private_tmp) .. " --keep " .. quote(dir),
          quote(test_dir .. "/lockauth-check-wrapped"), quote(dir .. "/helpers.log")))
    end
    if stack.no_helper then
      assert(os.execute("rm -r " .. quote(host_modules .. "/lockauth")))
    end
    assert(os.execute("chmod -R a+rX " .. quote(dir)))

    -- Each host in a /tmp of its own that keeps the scratch directory, and
    -- stopped if it is stuck. timeout makes a process group of its own (its
    -- pid, written down first): whatever of the group outlives the host, a
    -- helper above all, is a failure, and is ended here.
    local command = ("sh -c 'echo $$ >%s/group && exec \"$@\"' sh timeout -k 5 %d %s --keep %s env LD_PRELOAD=%s PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR=%s "
      .. "LOCKAUTH_TEST_PROGRESS=%s LOCKAUTH_TEST_HELPERS_LOG=%s %s %s %s %s %s %s %s %s %s %s %d 2>&1"):format(
      quote(dir), kStuckSeconds, quote(private_tmp), quote(dir), quote(host_preload), quote(dir .. "/services"),
      quote(dir .. "/progress"), quote(dir .. "/helpers.log"), wrapper_env, (stack.env or ""):gsub("TEST", test_dir),
      (stack.run_as or "") .. " " .. host_prefix, quote(host),
      quote(host_script), quote(host_modules), quote(wrapper_lib), quote(matrix_module), quote(test_dir),
      quote(name), repeats)
    local ok, _, status = os.execute(command)
    if status == 124 or status == 137 then
      print(("FAIL stack %s: stuck for %d s at: %s"):format(name, kStuckSeconds, read_file(dir .. "/progress") or "its start"))
    end
    -- Helpers the host let go of may still be exiting (slowly, under a
    -- sanitizer): anything still there after 2 s outlived the host. (Zombies
    -- aside: they are ended, waiting for whoever adopted them.)
    local group = (read_file(dir .. "/group") or ""):match("%d+")
    local left = ""
    within(2, function()
      left = group and assert(io.popen("pgrep -a -g " .. group .. " | grep -v '<defunct>$'")):read("a") or ""
      return left == ""
    end)
    if left ~= "" then
      ok = false
      print(("FAIL stack %s: processes outlived the host:\n%s"):format(name, left))
      os.execute("pkill -KILL -g " .. group)
    end
    os.execute("rm -rf " .. quote(dir))
    if ok then
      passed = passed + count_cases(stack, repeats)
    else
      failed = failed + count_cases(stack, repeats)
      print("FAIL stack " .. name)
    end
    ::next_stack::
  end
  print(("%d passed, %d failed"):format(passed, failed))
  os.exit(failed == 0 and 0 or 1)
end

if only_stack == "--ending-host" then
  run_ending_host(repeat_count, ending_pidfile)
elseif only_stack then
  run_host(only_stack, tonumber(repeat_count) or 1)
else
  run_all()
end
