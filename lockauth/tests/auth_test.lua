-- Drives lockauth from a real lua5.3 host against real Linux-PAM stacks
-- (pam_wrapper, pam_matrix and the stock modules, from the templates of
-- tests/pam/). The cases are in auth_cases.lua.
--
--   lua5.3 auth_test.lua MODULE_DIR PAM_WRAPPER_LIB PAM_MATRIX_MODULE TEST_DIR
--
-- TEST_DIR holds what the tests build for themselves: pam_fault.so (a PAM
-- module that misbehaves on request), hostcalls.so (a Lua module that sets
-- the host's user ids or replaces the host with exec), helper_probe.so (what
-- the tests preload into a helper to look inside it) and
-- lockauth-check-wrapped (the helper linked with pam_wrapper, for helpers
-- the loader will not preload into).
--
-- It runs every stack, each in a fresh host preloaded with pam_wrapper (the
-- service directory is fixed per process), with a /tmp of its own
-- (pam_wrapper keeps a directory there per process), stopped with the name
-- of the case it was at if it is stuck, and failed if any process of it
-- outlives it. A host checks its stack's cases REPEAT times over, through the
-- blocking call, through a check that is waited for and through a check
-- whose result is polled, and runs its scenario once:
--   lua5.3 auth_test.lua MODULE_DIR PAM_WRAPPER_LIB PAM_MATRIX_MODULE TEST_DIR --host STACK REPEAT
--
-- LOCKAUTH_TEST_REPEAT sets REPEAT for every host, LOCKAUTH_TEST_HOST_PREFIX
-- is put before each host's command line (for example a valgrind command),
-- LOCKAUTH_TEST_PRELOAD names libraries preloaded ahead of pam_wrapper (the
-- sanitizer runtime, for a sanitized module in a stock host), and
-- LOCKAUTH_TEST_STACKS runs only the stacks it names (separated by spaces).

local module_dir, wrapper_lib, matrix_module, test_dir, mode, mode_arg, mode_arg2 = ...
assert(module_dir and wrapper_lib and matrix_module and test_dir,
  "usage: auth_test.lua MODULE_DIR PAM_WRAPPER_LIB PAM_MATRIX_MODULE TEST_DIR [--host STACK REPEAT]")
local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path
local s = require("auth_support")
local stacks = require("auth_cases")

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

-- What a case got through one way, or nil when that is what it wants.
local function mismatch(case, way, ok, result, messages)
  local want = case.want
  if way ~= "call" and case.want_check ~= nil then want = case.want_check end
  local got = "error"
  if ok then got = result end
  if got ~= want or (ok and type(result) ~= "boolean") then
    return ("want %s, got %s"):format(tostring(want), ok and tostring(result) or "error: " .. tostring(result))
  elseif want == "error" and not tostring(result):find("bad argument", 1, true) then
    return "not an argument error: " .. tostring(result)
  elseif way ~= "call" and ok and type(messages) ~= "table" then
    return "messages are a " .. type(messages)
  elseif way ~= "call" and case.messages and not messages_match(messages, case.messages) then
    return "messages " .. describe_messages(messages)
  end
end

-- Loads the module under test from MODULE_DIR, lockauth.glib beside it.
local function load_module()
  package.cpath = module_dir .. "/?.so;" .. test_dir .. "/?.so;" .. package.cpath
  package.path = module_dir .. "/lua/?.lua;" .. package.path
  local found = package.searchpath("lockauth", package.cpath)
  assert(found == module_dir .. "/lockauth.so", "lockauth would load from " .. tostring(found))
  local lockauth = require("lockauth")
  for _, name in ipairs({ "auth_current_user", "start" }) do
    assert(type(lockauth[name]) == "function", "the module has no function " .. name)
  end
  return lockauth
end

local function run_host(name, repeats)
  local stack = stacks[name]
  if stack.ids then
    local real, effective = tonumber(s.output({ "id", "-u", stack.ids.real })),
      tonumber(s.output({ "id", "-u", stack.ids.effective }))
    package.cpath = test_dir .. "/?.so;" .. package.cpath
    assert(require("hostcalls").setresuid(real, effective, effective), "cannot set the host's user ids")
  end
  local lockauth = load_module()
  local t = {
    module_dir = module_dir, test_dir = test_dir, scratch = os.getenv("LOCKAUTH_TEST_SCRATCH"),
    wrapper_lib = wrapper_lib, matrix_module = matrix_module,
    lua = arg[-1], runner = arg[0], is_root = s.output({ "id", "-u" }) == "0",
  }

  local failures = 0
  local function fail(text)
    failures = failures + 1
    print(("FAIL %s: %s"):format(name, text))
  end
  -- A scenario runs once: it makes many checks of its own.
  if stack.scenario then
    s.progress(name .. ": scenario")
    for _, failure in ipairs(stack.scenario(lockauth, t)) do fail(failure) end
  end
  for _ = 1, repeats do
    for _, case in ipairs(stack.cases or {}) do
      if case.status then s.write_file(t.scratch .. "/status", tostring(case.status)) end
      for _, way in ipairs({ "call", "wait", "poll" }) do
        if not (case.only == "check" and way == "call") then
          s.progress(("%s: %s (%s)"):format(name, case[1], way))
          local wrong = mismatch(case, way, ways[way](lockauth, case.args))
          if wrong then fail(("%s (%s): %s"):format(case[1], way, wrong)) end
        end
      end
    end
  end
  os.exit(failures == 0 and 0 or 1)
end

-- A host of the "ending" stack: starts a check that hangs, writes its own
-- pid and its helper's to PIDFILE, then ends the way it is told.
local function run_ending_host(how, pidfile)
  local check = assert(load_module().start("secret"))
  s.write_file(pidfile, s.own_pid() .. " " .. tostring(s.helper_pid()) .. "\n")
  if how == "exit" then
    os.exit(0) -- without closing the Lua state: no collection cancels the check
  elseif how == "kill" or how == "crash" then
    os.execute(("kill -%s %s"):format(how == "kill" and "KILL" or "SEGV", s.own_pid()))
    s.sleep(5)
  elseif how == "exec" then
    require("hostcalls").exec("/bin/sleep", "4")
  end
  error("the host did not end: " .. tostring(check))
end

local function count_cases(stack, repeats)
  local count = 0
  for _, case in ipairs(stack.cases or {}) do
    count = count + (case.only and 2 or 3)
  end
  return count * repeats + (stack.scenario and 1 or 0)
end

local function words(text)
  local list = {}
  for word in (text or ""):gmatch("%S+") do list[#list + 1] = word end
  return list
end

local function append(list, more)
  for _, word in ipairs(more) do list[#list + 1] = word end
  return list
end

-- The scratch directory of one stack: its PAM stack, the programs its
-- modules run, and the copy of the module a host of other ids or with a
-- stand-in helper loads.
local function prepare(name, stack, dir, user)
  local passwords = type(stack.password) == "table" and stack.password or { [user] = stack.password }
  local entries = {}
  for who, password in pairs(passwords) do entries[#entries + 1] = who .. ":" .. password end
  local tests = here .. "/../../tests"
  assert(os.execute(s.command(append({ tests .. "/pam-stack.sh", "--matrix", matrix_module,
    "--fault", test_dir .. "/pam_fault.so", dir, stack.stack }, entries))), "cannot write the stack of " .. name)
  -- What a program that a PAM module runs has open (ls's own listing aside).
  s.write_file(dir .. "/fds.sh", ("#!/bin/sh\nls -l /proc/self/fd/ >%s/fds.part\nmv %s/fds.part %s/fds.log\n")
    :format(dir, dir, dir))

  -- A host under other user ids loads the module and its helper from the
  -- scratch directory, whatever the permissions of the build tree; a host
  -- whose helper cannot be preloaded gets the helper linked with pam_wrapper.
  local host_modules = module_dir
  if stack.run_as or stack.ids or stack.standin or stack.no_helper or stack.unprivileged then
    host_modules = dir .. "/modules/lockauth-module"
    local helper = stack.ids and test_dir .. "/lockauth-check-wrapped" or module_dir .. "/lockauth/lockauth-check"
    assert(os.execute(("mkdir -p %s/lockauth && cp %s %s && cp %s %s/lockauth/lockauth-check && cp -R %s %s"):format(
      s.quote(host_modules), s.quote(module_dir .. "/lockauth.so"), s.quote(host_modules), s.quote(helper),
      s.quote(host_modules), s.quote(module_dir .. "/lua"), s.quote(host_modules))))
    for _, file in ipairs({ "auth_test.lua", "auth_cases.lua", "auth_support.lua" }) do
      assert(os.execute(s.command({ "cp", here .. "/" .. file, dir .. "/" .. file })))
    end
  end
  -- A stand-in helper: logs how it was started, then runs the helper linked
  -- with pam_wrapper in a /tmp of its own and logs how it ended (see
  -- auth_support.helpers_log). Its host is not preloaded, so that nothing
  -- else makes pam_wrapper directories beside the helpers'.
  -- The probe is preloaded from a copy in the scratch directory: LD_PRELOAD
  -- takes no path with a space in it, which the build tree's may have, and a
  -- host run as nobody may not reach the build tree.
  assert(os.execute(s.command({ "cp", test_dir .. "/helper_probe.so", dir .. "/modules/helper_probe.so" })))
  if stack.standin then
    local probe = stack.probe and ('LD_PRELOAD="${LD_PRELOAD:+$LD_PRELOAD }"%s '):format(s.quote(dir .. "/modules/helper_probe.so")) or ""
    -- (The environment is written first: once the arguments are there, it is whole.)
    s.write_file(host_modules .. "/lockauth/lockauth-check", ("#!/bin/sh\necho \"start $$\" >>%s\n"
      .. "env >%s\nprintf '%%s\\n' \"$0\" \"$@\" >%s.part && mv %s.part %s\n%s%s --keep %s %s\necho \"end $$ $?\" >>%s\n"):format(
      s.quote(dir .. "/helpers.log"), s.quote(dir .. "/helper.env"), s.quote(dir .. "/helper.argv"),
      s.quote(dir .. "/helper.argv"), s.quote(dir .. "/helper.argv"), probe,
      s.quote(here .. "/../../tests/private-tmp.sh"), s.quote(dir), s.quote(test_dir .. "/lockauth-check-wrapped"),
      s.quote(dir .. "/helpers.log")))
  end
  if stack.no_helper then
    assert(os.execute("rm -r " .. s.quote(host_modules .. "/lockauth")))
  end
  assert(os.execute("chmod -R a+rX " .. s.quote(dir) .. " && chmod a+x " .. s.quote(dir .. "/fds.sh")))
  return host_modules, (host_modules == module_dir) and arg[0] or dir .. "/auth_test.lua"
end

local function run_all()
  local user = s.output({ "id", "-un" })
  local lua = s.output({ "sh", "-c", "command -v lua5.3" }) or "lua5.3"
  local only = os.getenv("LOCKAUTH_TEST_STACKS")
  local names = {}
  for name in pairs(stacks) do
    if not only or (" " .. only .. " "):find(" " .. name .. " ", 1, true) then names[#names + 1] = name end
  end
  table.sort(names)

  local host_prefix = words(os.getenv("LOCKAUTH_TEST_HOST_PREFIX"))
  local preload, wrapper_env = wrapper_lib, {}
  if (os.getenv("LOCKAUTH_TEST_PRELOAD") or "") ~= "" then
    preload = os.getenv("LOCKAUTH_TEST_PRELOAD") .. " " .. wrapper_lib
    -- pam_wrapper leaves out RTLD_DEEPBIND, which the sanitizer refuses, only
    -- when it sees the sanitizer in LD_PRELOAD; a helper the loader ran in
    -- secure mode has no LD_PRELOAD, so it is told so (pam_wrapper reads
    -- this variable under uid_wrapper's name).
    wrapper_env = { "UID_WRAPPER_DISABLE_DEEPBIND=1" }
  end
  local repeats = tonumber(os.getenv("LOCKAUTH_TEST_REPEAT")) or 1
  local private_tmp = here .. "/../../tests/private-tmp.sh"
  -- A sanitized build runs several times slower, and says so here.
  local stuck_seconds = tonumber(os.getenv("LOCKAUTH_TEST_STUCK_SECONDS")) or 50
  local passed, failed = 0, 0
  local is_root = s.output({ "id", "-u" }) == "0"
  for _, name in ipairs(names) do
    local stack = stacks[name]
    -- Taking other user ids needs root; a stack that cannot run says so and counts as failed.
    if (stack.run_as or stack.ids) and not is_root then
      print("SKIP stack " .. name .. ": taking other user ids needs root")
      goto next_stack
    end
    if stack.memcheck == false and #host_prefix > 0 then
      print("SKIP stack " .. name .. ": not under " .. host_prefix[1])
      goto next_stack
    end
    do
      local dir = os.tmpname()
      os.remove(dir)
      assert(os.execute("mkdir -p " .. s.quote(dir)))
      local host_modules, host_script = prepare(name, stack, dir, user)
      if stack.unprivileged and is_root then assert(os.execute("chown -R nobody " .. s.quote(dir))) end

      local host_preload = stack.standin and (os.getenv("LOCKAUTH_TEST_PRELOAD") or "") or preload
      if stack.probe and not stack.standin then host_preload = host_preload .. " " .. dir .. "/modules/helper_probe.so" end
      local env = { "env", "LD_PRELOAD=" .. host_preload, "PAM_WRAPPER=1", "PAM_WRAPPER_SERVICE_DIR=" .. dir .. "/services",
        "LOCKAUTH_TEST_PROGRESS=" .. dir .. "/progress", "LOCKAUTH_TEST_SCRATCH=" .. dir }
      append(env, wrapper_env)
      for variable, value in pairs(stack.env or {}) do env[#env + 1] = variable .. "=" .. value end
      for variable, value in pairs(stack.probe or {}) do env[#env + 1] = variable .. "=" .. value:gsub("SCRATCH", dir) end

      -- Each host in a /tmp of its own that keeps the scratch directory and
      -- the build tree, and stopped if it is stuck. timeout makes a process
      -- group of its own (its pid, written down first): whatever of the
      -- group outlives the host, a helper above all, is a failure, and is
      -- ended here.
      local command = { "sh", "-c", 'echo $$ >"$0" && exec "$@"', dir .. "/group",
        "timeout", "-k", "5", tostring(stuck_seconds), private_tmp,
        "--keep", dir, "--keep", module_dir, "--keep", test_dir }
      append(command, env)
      append(command, stack.run_as or {})
      if stack.unprivileged and is_root then
        append(command, { "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups" })
      end
      append(command, host_prefix)
      append(command, { lua, host_script, host_modules, wrapper_lib, matrix_module, test_dir, "--host", name,
        tostring(repeats) })
      local ok, _, status = os.execute(s.command(command) .. " 2>&1")
      if status == 124 or status == 137 then
        print(("FAIL stack %s: stuck for %d s at: %s"):format(name, stuck_seconds,
          s.read_file(dir .. "/progress") or "its start"))
      end
      -- Helpers the host let go of may still be exiting (slowly, under a
      -- sanitizer): anything still there after 2 s outlived the host.
      -- (Zombies aside: they are ended, waiting for whoever adopted them.)
      local group = (s.read_file(dir .. "/group") or ""):match("%d+")
      local left = ""
      s.within(2, function()
        left = group and assert(io.popen("pgrep -a -g " .. group .. " | grep -v '<defunct>$'")):read("a") or ""
        return left == ""
      end)
      if left ~= "" then
        ok = false
        print(("FAIL stack %s: processes outlived the host:\n%s"):format(name, left))
        os.execute("pkill -KILL -g " .. group)
      end
      os.execute("rm -rf " .. s.quote(dir))
      if ok then
        passed = passed + count_cases(stack, repeats)
      else
        failed = failed + count_cases(stack, repeats)
        print("FAIL stack " .. name)
      end
    end
    ::next_stack::
  end
  print(("%d passed, %d failed"):format(passed, failed))
  os.exit(failed == 0 and 0 or 1)
end

if mode == "--ending-host" then
  run_ending_host(mode_arg, mode_arg2)
elseif mode == "--host" then
  run_host(mode_arg, tonumber(mode_arg2) or 1)
else
  run_all()
end
