-- Drives lockauth from a real lua5.3 host against real Linux-PAM stacks
-- (pam_wrapper with pam_matrix for the "login" service).
--
--   lua5.3 auth_test.lua MODULE_DIR PAM_WRAPPER_LIB PAM_MATRIX_MODULE TEST_DIR [STACK [REPEAT]]
--
-- TEST_DIR holds what the tests build for themselves: pam_fault.so (a PAM
-- module that misbehaves on request), idswitch.so (a Lua module that sets
-- the host's user ids) and lockauth-check-wrapped (the helper linked with
-- pam_wrapper, for hosts whose helper the loader will not preload into).
--
-- Without STACK it runs every stack of the table below, each in a fresh host
-- preloaded with pam_wrapper (the service directory is fixed per process).
-- With STACK it is that host: it loads the module and checks the stack's
-- cases, REPEAT times over (default 1), through the blocking call, through a
-- check that is waited for and through a check whose result is polled.
--
-- LOCKAUTH_TEST_REPEAT sets REPEAT for every host, LOCKAUTH_TEST_HOST_PREFIX
-- is put before each host's command line (for example a valgrind command), and
-- LOCKAUTH_TEST_PRELOAD names libraries preloaded ahead of pam_wrapper (the
-- sanitizer runtime, for a sanitized module in a stock host).

local module_dir, wrapper_lib, matrix_module, test_dir, only_stack, repeat_count = ...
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

-- Removes the /tmp/pam.X directories that helpers ended under pam_wrapper
-- leave behind, once no helper of this run is left.
local sweep_script = arg[0]:gsub("[^/]*$", "") .. "sweep-pam-wrapper.sh"
local function sweep_wrapper_dirs()
  os.execute("sh " .. quote(sweep_script))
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
      { "two arguments: the last is the password", args = { "wrong", "secret", n = 2 }, want = true },
      { "two arguments: a wrong last one", args = { "secret", "wrong", n = 2 }, want = false },
      { "prefix before a NUL byte", args = { "secret\0tail", n = 1 }, want = false },
      { "no argument", args = { n = 0 }, want = "error" },
      { "nil", args = { nil, n = 1 }, want = "error" },
      { "a table", args = { {}, n = 1 }, want = "error" },
      { "a boolean after the password", args = { "secret", true, n = 2 }, want = "error" },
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
  -- A module that never answers: the check runs until it is cancelled or
  -- collected, and then nothing of it is left.
  hang = {
    service = "auth required FAULT hang",
    password = "secret",
    scenario = function(lockauth)
      local failures, expect = expectations()
      local fds = open_fds()
      local check = lockauth.start("secret")
      sleep(0.2)
      expect("a hanging check has no result", check:result() == nil)
      expect("a hanging check has a descriptor", math.type(check:fd()) == "integer")
      expect("the helper runs", children() ~= "")
      check:cancel()
      expect("no helper after cancel", children() == "")
      expect("result stays nil after cancel", check:result() == nil and select("#", check:result()) == 1)
      expect("wait answers nil after cancel", check:wait() == nil)
      expect("no descriptor after cancel", check:fd() == nil)
      check = nil -- luacheck: ignore
      for _ = 1, 3 do lockauth.start("secret") end
      sleep(0.1)
      collectgarbage()
      collectgarbage()
      expect("no helper after collecting dropped checks", children() == "")
      expect("no descriptor left", open_fds() == fds)
      sweep_wrapper_dirs()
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

      -- The right password, and messages from PAM.
      answers = {}
      glib.start("secret", function(ok, messages) answers[#answers + 1] = { ok = ok, messages = messages } end)
      run_until(function() return #answers > 0 end)
      expect("the right password answers true", #answers == 1 and answers[1].ok == true)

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

      -- A cancelled check never calls back.
      answers = {}
      local cancelled = glib.start("wrong", function(ok) answers[#answers + 1] = { ok = ok } end)
      cancelled:cancel()
      run_for(300000)
      expect("no callback after cancel", #answers == 0 and cancelled:result() == nil)

      expect("a callback is required", not pcall(glib.start, "secret"))
      expect("the password follows start's rules", not pcall(glib.start, {}, function() end))
      GLib.source_remove(ticker)
      return failures
    end,
  },
  -- Several checks at once, each answered on its own; many in a row leave no
  -- helper and no descriptor behind.
  concurrent = {
    service = "auth required MATRIX passdb=PASSDB",
    password = "secret",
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
      for i = 1, 200 do
        local check = lockauth.start(i % 2 == 0 and "secret" or "wrong")
        if i % 20 == 0 then check:cancel() elseif i % 3 == 1 then check:wait() end
      end
      collectgarbage()
      collectgarbage()
      expect("no helper left after 200 checks", children() == "")
      expect("no descriptor left after 200 checks", open_fds() == fds)
      sweep_wrapper_dirs()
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
-- false, error message).
local ways = {
  call = function(lockauth, args)
    return pcall(lockauth.auth_current_user, table.unpack(args, 1, args.n))
  end,
  wait = function(lockauth, args)
    local ok, check = pcall(lockauth.start, table.unpack(args, 1, args.n))
    if not ok then return false, check end
    return true, check:wait()
  end,
  poll = function(lockauth, args)
    local ok, check = pcall(lockauth.start, table.unpack(args, 1, args.n))
    if not ok then return false, check end
    local answer, messages = check:result()
    while answer == nil do
      assert(check:fd(), "a running check has no descriptor")
      answer, messages = check:result()
    end
    return true, answer, messages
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
    assert(require("idswitch").setresuid(real, effective, effective), "cannot set the host's user ids")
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
    for _, failure in ipairs(stack.scenario(lockauth)) do fail(failure) end
  end
  for _ = 1, repeats do
    for _, case in ipairs(stack.cases or {}) do
      for _, way in ipairs({ "call", "wait", "poll" }) do
        if case.only == "check" and way == "call" then
          goto next_way
        end
        local ok, result, messages = ways[way](lockauth, case.args)
        local got = "error"
        if ok then got = result end
        if got ~= case.want or (ok and type(result) ~= "boolean") then
          fail(("%s (%s): want %s, got %s"):format(case[1], way, tostring(case.want),
            ok and tostring(result) or "error: " .. tostring(result)))
        elseif case.want == "error" and not tostring(result):find("bad argument", 1, true) then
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
    local host_script, host_modules = script, module_dir
    if stack.run_as or stack.ids then
      host_script, host_modules = dir .. "/auth_test.lua", dir .. "/modules"
      local helper = stack.ids and test_dir .. "/lockauth-check-wrapped" or module_dir .. "/lockauth/lockauth-check"
      assert(os.execute(("mkdir -p %s/lockauth && cp %s %s && cp %s %s && cp %s %s/lockauth/lockauth-check && chmod -R a+rX %s"):format(
        quote(host_modules), quote(script), quote(host_script), quote(module_dir .. "/lockauth.so"),
        quote(host_modules), quote(helper), quote(host_modules), quote(dir))))
    end

    local command = ("env LD_PRELOAD=%s PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR=%s %s %s %s %s %s %s %s %s %s %d 2>&1"):format(
      quote(preload), quote(dir .. "/services"), wrapper_env, (stack.run_as or "") .. " " .. host_prefix, quote(host),
      quote(host_script), quote(host_modules), quote(wrapper_lib), quote(matrix_module), quote(test_dir),
      quote(name), repeats)
    local ok = os.execute(command)
    os.execute("rm -rf " .. quote(dir))
    sweep_wrapper_dirs()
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

if only_stack then
  run_host(only_stack, tonumber(repeat_count) or 1)
else
  run_all()
end
