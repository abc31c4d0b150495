-- lockauth's cases, stack by stack, for auth_test.lua.
--
-- Each stack names its PAM "login" stack (a template of tests/pam/), the
-- passwords stored per user ({ user = password }, or one password for the
-- host's user), and has cases, a scenario or both. A case's `args` are
-- passed as they are (n = argument count); `want` is the boolean answer, or
-- "error" for a Lua error (`want_check`, if given, is what a check answers
-- instead of the blocking call); `messages`, if given, is what a check must
-- report, in order, as { kind, Lua pattern of the text }; `status` is the
-- PAM status the "status" stack's module answers for it. A case with
-- `only = "check"` is not given to the blocking call (it would take the host
-- down with it). A scenario is a function(lockauth, t) returning a list of
-- failures, where t holds the host's directories (module_dir, test_dir,
-- scratch).
--
-- A stack may also ask for: `env`, variables for its host; `probe`, the
-- probe preloaded into its helpers (helper_probe.c) with these variables;
-- `standin`, a stand-in helper that logs how each helper was started and
-- ended; `no_helper`; `run_as`, a command that runs its host under other ids;
-- `unprivileged`, a host that runs as nobody when the suite runs as root;
-- `ids`, real and effective users for its host; `memcheck = false`, to be
-- left out of the run under valgrind.
local s = require("auth_support")
local expectations, within, sleep = s.expectations, s.within, s.sleep

local MAX_RESP = 512 -- PAM_MAX_RESP_SIZE
local long_ok = ("p"):rep(MAX_RESP - 1)

local stacks = {}

stacks.matrix = {
  stack = "plain",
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
}

-- The user is the host's real user, whatever the environment says.
stacks.user_from_environment = {
  stack = "plain",
  password = "secret",
  env = { USER = "nobody", LOGNAME = "nobody" },
  cases = {
    { "the user is the host's real user, not $USER or $LOGNAME (both say nobody)", args = { "secret", n = 1 },
      want = true },
  },
}

stacks.number = {
  stack = "plain",
  password = "42",
  cases = {
    { "integer tested as its text", args = { 42, n = 1 }, want = true },
    { "float text differs", args = { 42.0, n = 1 }, want = false },
    { "string of the number", args = { "42", n = 1 }, want = true },
  },
}

stacks.long = {
  stack = "plain",
  password = long_ok,
  cases = {
    { "longest password PAM takes", args = { long_ok, n = 1 }, want = true },
    { "one byte longer than PAM takes", args = { long_ok .. "x", n = 1 }, want = false },
    { "far longer", args = { long_ok .. ("x"):rep(100000), n = 1 }, want = false },
  },
}

stacks.verbose = {
  stack = "verbose",
  password = "secret",
  cases = {
    { "success message after the prompt", args = { "secret", n = 1 }, want = true },
    { "error message after the prompt", args = { "wrong", n = 1 }, want = false },
  },
}

stacks.echo_on = {
  stack = "echo-on",
  password = "secret",
  cases = {
    { "echo-on prompt answered", args = { "secret", n = 1 }, want = true },
    { "echo-on prompt, wrong", args = { "wrong", n = 1 }, want = false },
  },
}

stacks.info_first = {
  stack = "info-first",
  password = "secret",
  cases = {
    { "information message, then the prompt", args = { "secret", n = 1 }, want = true },
    { "information message, then a wrong answer", args = { "wrong", n = 1 }, want = false },
  },
}

stacks.deny = {
  stack = "deny",
  password = "secret",
  cases = { { "a stack that refuses", args = { "secret", n = 1 }, want = false } },
}

stacks.permit = {
  stack = "permit",
  password = "secret",
  cases = { { "a stack that never asks", args = { "anything", n = 1 }, want = true } },
}

-- A real user id with no entry in the user database: even a stack that
-- accepts everyone must not be asked. Needs root to take such an id.
stacks.unknown_user = {
  stack = "permit",
  password = "secret",
  run_as = { "setpriv", "--reuid=54321", "--regid=54321", "--clear-groups" },
  cases = { { "no user name, no authentication", args = { "anything", n = 1 }, want = false } },
}

-- The host's real and effective user ids differ: the password checked is
-- the real user's. Its helper is started with ids that make the loader skip
-- LD_PRELOAD, so it is the build of the helper linked with pam_wrapper.
stacks.real_user = {
  stack = "plain",
  password = { nobody = "nobody's", root = "root's" },
  ids = { real = "nobody", effective = "root" },
  cases = {
    { "the real user's password", args = { "nobody's", n = 1 }, want = true },
    { "the effective user's password", args = { "root's", n = 1 }, want = false },
  },
}

stacks.missing_passdb = {
  stack = "missing-passdb",
  password = "secret",
  cases = { { "no password database", args = { "secret", n = 1 }, want = false } },
}

stacks.missing_module = {
  stack = "missing-module",
  password = "secret",
  cases = { { "a module that is not installed", args = { "secret", n = 1 }, want = false } },
}

-- A question no password conversation answers: refused without a crash.
stacks.radio = {
  stack = "radio",
  password = "secret",
  cases = { { "a radio question", args = { "secret", n = 1 }, want = false } },
}

-- Only the prompt gets the password; information and error messages get nothing.
stacks.replies = {
  stack = "replies",
  password = "secret",
  cases = {
    { "prompt and messages in one call", args = { "secret", n = 1 }, want = true,
      messages = { { "info", "^An information message$" }, { "error", "^An error message$" } } },
    { "prompt and messages, wrong password", args = { "wrong", n = 1 }, want = false },
  },
}

stacks.messages = {
  stack = "messages",
  password = "secret",
  cases = {
    { "messages in the order PAM sent them", args = { "secret", n = 1 }, want = true,
      messages = { { "info", "^First$" }, { "error", "^Second$" }, { "info", "^Third$" } } },
    { "messages with a wrong password", args = { "wrong", n = 1 }, want = false,
      messages = { { "info", "^First$" }, { "error", "^Second$" }, { "info", "^Third$" } } },
  },
}

-- After three failures the account is locked: the right password is refused,
-- and the check says why.
stacks.faillock = {
  stack = "faillock",
  password = "secret",
  cases = {
    { "first failure", args = { "wrong", n = 1 }, want = false },
    { "second failure", args = { "wrong", n = 1 }, want = false },
    { "third failure", args = { "wrong", n = 1 }, want = false },
    { "locked: the right password is refused, with the reason", args = { "secret", n = 1 }, want = false,
      messages = { { "info", "^The account is locked due to 3 failed logins%.$" }, { "info", "left to unlock" } } },
  },
}

-- The same in the user's language: the helper speaks it as gettext reads
-- it from the environment (LANGUAGE over a locale that is not C's).
stacks.faillock_de = {
  stack = "faillock",
  password = "secret",
  env = { LANGUAGE = "de", LC_ALL = "C.UTF-8" },
  cases = {
    { "first failure", args = { "wrong", n = 1 }, want = false },
    { "second failure", args = { "wrong", n = 1 }, want = false },
    { "third failure", args = { "wrong", n = 1 }, want = false },
    { "locked: PAM's reason in German, as the environment asks", args = { "secret", n = 1 }, want = false,
      messages = { { "info", "^Das Konto ist wegen 3 fehlgeschlagener Anmelde%-Versuche gesperrt%.$" },
        { "info", "zum Entsperren" } } },
  },
}

stacks.crash = {
  stack = "crash",
  password = "secret",
  cases = { { "a module that crashes", args = { "secret", n = 1 }, want = false, only = "check" } },
}

-- PAM's longest messages, more of them than a helper passes on: the first
-- 64 arrive whole up to PAM's limit on a message, the answer too.
stacks.flood = {
  stack = "flood",
  password = "secret",
  cases = (function()
    local want = {}
    for n = 0, 63 do want[#want + 1] = { "error", ("^%03d%s$"):format(n, ("x"):rep(509)) } end
    return {
      { "64 messages of 512 bytes, then the answer", args = { "secret", n = 1 }, want = true, messages = want },
      { "64 messages of 512 bytes, then a refusal", args = { "wrong", n = 1 }, want = false, messages = want },
    }
  end)(),
}

-- Every PAM status but success is a refusal: a check never fails open; and
-- the same module does let the user in when it says success. (PAM's codes
-- run from 1 to 31, PAM_INCOMPLETE; 32 and -1 are none of them.)
stacks.status = {
  stack = "status",
  password = "secret",
  cases = (function()
    local cases = { { "PAM_SUCCESS", args = { "secret", n = 1 }, want = true, status = 0 } }
    for _, status in ipairs({ 1, 7, 9, 10, 25, 31, 32, -1 }) do
      cases[#cases + 1] = { "PAM status " .. status, args = { "secret", n = 1 }, want = false, status = status }
    end
    return cases
  end)(),
}

-- A module that never answers: the check runs until it is cancelled or
-- collected; then its helper ends by itself, unsignalled, and nothing of
-- it is left. The helper is the stand-in that logs how each one ended.
stacks.hang = {
  stack = "hang",
  password = "secret",
  standin = true,
  scenario = function(lockauth)
    local failures, expect = expectations()
    local fds = s.open_fds()
    local check = lockauth.start("secret")
    sleep(0.2)
    expect("a hanging check has no result", check:result() == nil)
    expect("a hanging check has a descriptor", math.type(check:fd()) == "integer")
    expect("the helper runs", s.children() ~= "")
    check:cancel()
    expect("result stays nil after cancel", check:result() == nil and select("#", check:result()) == 1)
    expect("wait answers nil after cancel", check:wait() == nil)
    expect("no descriptor after cancel", check:fd() == nil)
    check = nil -- luacheck: ignore
    s.progress("hang: three checks collected while they run")
    for _ = 1, 3 do lockauth.start("secret") end
    sleep(0.1)
    collectgarbage()
    collectgarbage()
    s.helpers_ended_by_themselves(expect, { ["1"] = true })
    local settled = s.all_helpers_reaped(lockauth)
    expect("no helper and no zombie after cancelling and collecting: " .. s.children(), settled)
    local now
    local settled_fds = within(2, function() now = s.open_fds(); return now == fds end)
    expect(("no descriptor left: %d open, %d before"):format(now, fds), settled_fds)
    return failures
  end,
}

-- How the module starts its helper, seen by the stand-in (which the module
-- starts in the helper's place): the program beside the module whatever the
-- environment says, with no argument and nothing of the password in its
-- environment.
stacks.helper_start = {
  stack = "hang",
  password = "secret",
  standin = true,
  env = { LOCKAUTH_HELPER = "/bin/false", LOCKAUTH_CHECK = "/bin/false", LOCKAUTH_HELPER_PATH = "/bin/false" },
  scenario = function(lockauth, t)
    local failures, expect = expectations()
    local password = "a password 8f0c1"
    local check = lockauth.start(password)
    local started = within(5, function() return s.read_file(t.scratch .. "/helper.argv") ~= nil end)
    expect("the helper beside the module was started, whatever the environment says", started)
    if started then
      local argv = s.read_file(t.scratch .. "/helper.argv")
      local env = s.read_file(t.scratch .. "/helper.env") or ""
      expect("the helper is the program beside the module, with no argument: " .. argv,
        argv == t.module_dir .. "/lockauth/lockauth-check\n")
      expect("the password is not in the helper's environment", not env:find(password, 1, true))
      expect("the helper's environment is the host's", env:find("LOCKAUTH_TEST_SCRATCH=", 1, true) ~= nil)
    end
    check:cancel()
    return failures
  end,
}

-- The helper process itself, hanging in PAM after a module ran a program:
-- that program inherited nothing but the standard streams (not the channel,
-- not a descriptor the host left open); the helper cannot be read by a
-- process of its user without CAP_SYS_PTRACE (it is not dumpable), spends
-- no CPU time waiting, and is gone within 2 s of its check being cancelled.
stacks.helper_process = {
  stack = "isolation",
  password = "secret",
  unprivileged = true,
  scenario = function(lockauth, t)
    local failures, expect = expectations()
    local leaked = assert(io.open(os.tmpname(), "w")) -- a descriptor without close-on-exec
    local check = lockauth.start("a password 8f0c1")
    local pid = s.helper_pid()
    expect("the helper runs", pid ~= nil)
    local inherited
    local ran = within(5, function()
      inherited = s.read_file(t.scratch .. "/fds.log")
      return inherited ~= nil
    end)
    expect("the program a PAM module ran wrote its descriptors", ran)
    if ran then
      local extra = {}
      for fd, target in inherited:gmatch("(%d+) %-> ([^\n]*)") do
        if tonumber(fd) > 2 and not target:find("^/proc/") and not target:find("fds.sh", 1, true) then
          extra[#extra + 1] = fd .. " " .. target
        end
      end
      expect("a program a PAM module runs inherits none of the helper's descriptors but the standard streams: "
        .. table.concat(extra, ", "), #extra == 0)
      expect("a program a PAM module runs does not inherit the channel", not inherited:find("socket:", 1, true))
    end
    if pid then
      -- Read as the helper's own user would (the host is unprivileged).
      expect("the host runs unprivileged, as the check needs", not t.is_root)
      local readable = os.execute("cat /proc/" .. pid .. "/environ >/dev/null 2>&1")
      expect("the helper is not dumpable: its environment can be read by a process of its user", not readable)
      local before = s.cpu_ticks(pid)
      sleep(1)
      local spent = s.cpu_ticks(pid) - before
      expect(("the helper spins while PAM works: %d ticks of CPU in a second"):format(spent), spent <= 10)
    end
    check:cancel()
    expect("the helper is gone within 2 s of cancel", pid and within(2, function() return s.ended(pid) end))
    leaked:close()
    return failures
  end,
}

-- Once PAM is done the helper wipes the password before it answers: the
-- probe searches its stack at the answer. (A stack that never asks for the
-- password: the helper's own buffer is its only copy.)
stacks.wiped = {
  stack = "permit",
  password = "secret",
  probe = { LOCKAUTH_PROBE_SECRET = "SCRATCH/secret", LOCKAUTH_PROBE_LOG = "SCRATCH/probe.log" },
  scenario = function(lockauth, t)
    local failures, expect = expectations()
    local password = "a password 5d2e9a"
    s.write_file(t.scratch .. "/secret", password)
    expect("the check answers", lockauth.start(password):wait() == true)
    local log = s.read_file(t.scratch .. "/probe.log") or "(the probe saw no answer)"
    expect("the helper wiped the password before answering: " .. log, log == "stack wiped\n")
    return failures
  end,
}

-- A host that closes the channel as soon as it has the answer, while the
-- helper is still finishing (the probe makes it linger after its answer):
-- the helper still ends by itself as one that answered, status 0.
stacks.answer_then_close = {
  stack = "plain",
  password = "secret",
  standin = true,
  probe = { LOCKAUTH_PROBE_LINGER = "300" },
  scenario = function(lockauth)
    local failures, expect = expectations()
    for i = 1, 3 do
      expect(("check %d answers"):format(i), lockauth.start("secret"):wait() == true)
    end
    collectgarbage()
    s.helpers_ended_by_themselves(expect, { ["0"] = true })
    return failures
  end,
}

-- A host that ends while its check hangs in PAM: it exits, is killed, dies
-- of a crash or replaces itself with exec. The helper must not outlive it.
stacks.ending = {
  stack = "hang",
  password = "secret",
  scenario = function(_, t)
    local failures, expect = expectations()
    for _, how in ipairs({ "exit", "kill", "crash", "exec" }) do
      s.progress("ending: a host that ends by " .. how)
      local pidfile = os.tmpname()
      os.execute(s.command({ t.lua, t.runner, t.module_dir, t.wrapper_lib, t.matrix_module, t.test_dir,
        "--ending-host", how, pidfile }) .. " >/dev/null 2>&1 &")
      local host, helper
      within(10, function()
        host, helper = (s.read_file(pidfile) or ""):match("^(%d+) (%d+)\n")
        return helper ~= nil
      end)
      expect(how .. ": the host started a check", helper ~= nil)
      if helper then
        expect(how .. ": the helper is gone within 2 s", within(2, function() return s.ended(helper) end))
        if how == "exec" then
          expect("exec: the host still runs, as another program", not s.ended(host))
          os.execute("kill " .. host)
        end
      end
      os.remove(pidfile)
    end
    return failures
  end,
}

-- Many checks answered, waited for or polled: each helper finishes PAM and
-- exits by itself (pam_wrapper removes its directory), and the module reaps
-- every one of them without a zombie piling up; start() alone reaps those
-- that ended since the last call.
stacks.answered = {
  stack = "plain",
  password = "secret",
  scenario = function(lockauth)
    local failures, expect = expectations()
    local most, helpers = 0, {}
    for i = 1, 100 do
      local check = lockauth.start(i % 2 == 0 and "secret" or "wrong")
      for pid in s.children():gmatch("%d+") do helpers[pid] = true end
      local ok = i % 4 < 2 and check:wait() or nil
      while ok == nil do ok = check:result() end
      expect(("check %d answers"):format(i), ok == (i % 2 == 0))
      expect(("check %d has no descriptor once answered"):format(i), check:fd() == nil)
      local _, count = s.children():gsub("%d+", "")
      most = math.max(most, count)
    end
    -- Each is reaped by a later call once it has exited (which a sanitized
    -- helper takes its time to do): a few at once at the most.
    expect(("helpers pile up: %d at once"):format(most), most <= 10)
    local settled = s.all_helpers_reaped(lockauth)
    expect("no helper and no zombie left: " .. s.children(), settled)
    local left
    local clean = within(2, function()
      left = s.wrapper_dirs_of(helpers)
      return left == ""
    end)
    expect("answered helpers left pam_wrapper's directories: " .. left, clean)

    -- Answered helpers that have ended since: start() alone reaps them.
    for _ = 1, 3 do lockauth.start("secret"):wait() end
    within(2, function() return s.zombies() ~= "" and not s.children():find("[^%d ]") end)
    sleep(0.5)
    lockauth.start("x\0")
    expect("start() reaps the helpers that ended, no zombie waits for another call: " .. s.zombies(),
      s.zombies() == "")
    return failures
  end,
}

-- The helper is not where the module looks for it: no check, a message
-- that names where it was looked for, and lockauth.glib never calls back.
stacks.no_helper = {
  stack = "plain",
  password = "secret",
  no_helper = true,
  memcheck = false, -- lgi's own allocations are not this module's to check
  scenario = function(lockauth, t)
    local failures, expect = expectations()
    local check, why = lockauth.start("secret")
    expect("start answers nil", check == nil)
    expect("the message says what failed and names the helper's path: " .. tostring(why),
      type(why) == "string" and why:find("lockauth: cannot start the helper " .. t.module_dir
        .. "/lockauth/lockauth-check: ", 1, true) == 1)
    expect("the blocking call still works", lockauth.auth_current_user("secret") == true)
    local ok, err = pcall(lockauth.start)
    expect("a missing password is still an argument error", not ok and err:find("bad argument #1", 1, true))

    local glib = require("lockauth.glib")
    local calls = 0
    check, why = glib.start("secret", function() calls = calls + 1 end)
    local context = require("lgi").GLib.MainContext.default()
    for _ = 1, 10 do context:iteration(false) end
    expect("lockauth.glib answers nil and the message: " .. tostring(why),
      check == nil and type(why) == "string" and why:find("lockauth-check", 1, true) ~= nil)
    expect("lockauth.glib never calls back", calls == 0)
    -- Argument errors name the caller's file and line, not lockauth.glib's,
    -- however it is called: directly, as a tail call, or through pcall.
    local here = "^" .. debug.getinfo(1, "S").short_src:gsub("%p", "%%%0") .. ":%d+: bad argument"
    for _, args in ipairs({ { {}, function() end }, { "secret" } }) do
      local attempts = {
        direct = { pcall(function() local started = glib.start(table.unpack(args)); return started end) },
        ["a tail call"] = { pcall(function() return glib.start(table.unpack(args)) end) },
        pcall = { pcall(glib.start, table.unpack(args)) },
      }
      for way, result in pairs(attempts) do
        expect(("an argument error (%s) names the caller's file and line: %s"):format(way, tostring(result[2])),
          not result[1] and tostring(result[2]):find(here) ~= nil)
      end
    end
    return failures
  end,
}

-- lockauth.glib in a GLib main loop: a check waits out a fail delay while
-- the loop goes on ticking, and the callback comes once, from the loop. The
-- probe splits each answer in two parts 200 ms apart: the first is not
-- taken for the whole.
stacks.glib = {
  stack = "faildelay",
  password = "secret",
  memcheck = false, -- lgi's own allocations are not this module's to check
  probe = { LOCKAUTH_PROBE_SPLIT = "1" },
  scenario = function()
    local failures, expect = expectations()
    local GLib = require("lgi").GLib
    local glib = require("lockauth.glib")
    local ticks = 0
    local ticker = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 10, function() ticks = ticks + 1; return true end)
    local answers = {}

    -- A wrong password on a fail-delay stack: false, after the delay.
    local began = GLib.get_monotonic_time()
    local check = glib.start("wrong", function(ok, messages)
      answers[#answers + 1] = { ok = ok, messages = messages, at = GLib.get_monotonic_time() }
    end)
    expect("a running check has no answer yet", check:result() == nil and #answers == 0)
    s.run_loop_until(function() return #answers > 0 end, 0.4)
    expect("one answer, false, whole though it came in two parts: " .. tostring(answers[1] and answers[1].ok),
      #answers == 1 and answers[1].ok == false and type(answers[1].messages) == "table")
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
    s.run_loop_until(function() return #answers > 0 end)
    expect("the right password answers true", #answers == 1 and answers[1].ok == true)
    expect("the answer can be taken again", right:result() == true and right:wait() == true)
    s.run_loop_until(function() return true end, 0.2)
    expect("taking the answer again brings no second callback", #answers == 1)

    -- wait() answers at once and the callback still comes, once, from the loop.
    answers = {}
    local waited_check = glib.start("secret", function(ok) answers[#answers + 1] = { ok = ok } end)
    local ok = waited_check:wait()
    expect("wait answers", ok == true and #answers == 0)
    s.run_loop_until(function() return #answers > 0 end, 0.2)
    expect("after wait the callback comes once", #answers == 1 and answers[1].ok == true)

    -- result() taken outside the loop closes the check's descriptor, and the
    -- host may open something else under the same number (here a FIFO that
    -- stays silent): the callback still comes once, from the loop.
    answers = {}
    local polled = glib.start("secret", function(result) answers[#answers + 1] = { ok = result } end)
    local polled_fd = polled:fd()
    local deadline = GLib.get_monotonic_time() + 10000000
    while polled:result() == nil and GLib.get_monotonic_time() < deadline do sleep(0.01) end
    local fifo = os.tmpname()
    os.remove(fifo)
    os.execute("mkfifo " .. fifo)
    local silent = {}
    repeat -- opened for reading and writing, a FIFO opens at once
      silent[#silent + 1] = io.open(fifo, "r+")
    until #silent == 64 or os.execute("test -p /proc/" .. s.own_pid() .. "/fd/" .. polled_fd)
    s.run_loop_until(function() return #answers > 0 end, 0.2)
    for _, file in ipairs(silent) do file:close() end
    os.remove(fifo)
    expect("after result() the callback comes once", #answers == 1 and answers[1].ok == true)

    -- A cancelled check never calls back, its helper ends at once rather
    -- than after the fail delay (so the refusal it was heading for never
    -- counts), and nothing of it is left for the loop to watch.
    GLib.source_remove(ticker)
    answers = {}
    s.run_loop_until(function() return true end, 0.2)
    local before = " " .. s.children() .. " "
    local cancelled = glib.start("wrong", function(result) answers[#answers + 1] = { ok = result } end)
    local helper
    for pid in s.children():gmatch("%d+") do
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
      helper and within(2, function() return s.ended(helper) end))
    s.run_loop_until(function() return true end, 0.3)
    expect("no callback after cancel", #answers == 0 and cancelled:result() == nil)

    expect("a callback is required", not pcall(glib.start, "secret"))
    expect("the password follows start's rules", not pcall(glib.start, {}, function() end))
    return failures
  end,
}

-- Several checks at once, each answered on its own; many in a row leave no
-- helper and no descriptor behind.
stacks.concurrent = {
  stack = "plain",
  password = "secret",
  -- Each helper gets a /tmp of its own from the stand-in: pam_wrapper's
  -- choice of a directory is not safe among processes started together.
  standin = true,
  scenario = function(lockauth)
    local failures, expect = expectations()
    local fds = s.open_fds()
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
    s.helpers_ended_by_themselves(expect, { ["0"] = true, ["1"] = true })
    local settled = s.all_helpers_reaped(lockauth)
    expect("no helper and no zombie left after 60 checks: " .. s.children(), settled)
    local now
    local settled_fds = within(2, function() now = s.open_fds(); return now == fds end)
    expect(("no descriptor left after 60 checks: %d open, %d before"):format(now, fds), settled_fds)
    return failures
  end,
}

return stacks
