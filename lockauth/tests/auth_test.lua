-- Drives lockauth from a real lua5.3 host against real Linux-PAM stacks
-- (pam_wrapper with pam_matrix for the "login" service).
--
--   lua5.3 auth_test.lua MODULE_DIR PAM_WRAPPER_LIB PAM_MATRIX_MODULE [STACK [REPEAT]]
--
-- Without STACK it runs every stack of the table below, each in a fresh host
-- preloaded with pam_wrapper (the service directory is fixed per process).
-- With STACK it is that host: it loads the module and checks the stack's cases,
-- REPEAT times over (default 1).
--
-- LOCKAUTH_TEST_REPEAT sets REPEAT for every host, LOCKAUTH_TEST_HOST_PREFIX
-- is put before each host's command line (for example a valgrind command), and
-- LOCKAUTH_TEST_PRELOAD names libraries preloaded ahead of pam_wrapper (the
-- sanitizer runtime, for a sanitized module in a stock host).

local module_dir, wrapper_lib, matrix_module, only_stack, repeat_count = ...
assert(module_dir and wrapper_lib and matrix_module, "usage: auth_test.lua MODULE_DIR PAM_WRAPPER_LIB PAM_MATRIX_MODULE [STACK [REPEAT]]")

local MAX_RESP = 512 -- PAM_MAX_RESP_SIZE
local long_ok = ("p"):rep(MAX_RESP - 1)

-- Each stack: the auth lines of the "login" service (PASSDB is the password
-- file), the password stored for the current user, and the calls to make.
-- A case's `args` are passed as they are (n = argument count); `want` is the
-- boolean answer, or "error" for a Lua error.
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
}

local function quote(text)
  return "'" .. text:gsub("'", "'\\''") .. "'"
end

local function run_host(stack_name, repeats)
  -- Make sure the module under test is the one just built.
  package.cpath = module_dir .. "/?.so"
  local found = package.searchpath("lockauth", package.cpath)
  assert(found == module_dir .. "/lockauth.so", "lockauth would load from " .. tostring(found))
  assert(package.loaded.lockauth == nil, "lockauth is already loaded")

  local lockauth = require("lockauth")
  local names = {}
  for name, value in pairs(lockauth) do
    names[#names + 1] = name .. ":" .. type(value)
  end
  assert(#names == 1 and names[1] == "auth_current_user:function",
    "the module table holds " .. table.concat(names, ", "))

  local failures = 0
  for _ = 1, repeats do
    for _, case in ipairs(stacks[stack_name].cases) do
      local ok, result = pcall(lockauth.auth_current_user, table.unpack(case.args, 1, case.args.n))
      local got = "error"
      if ok then got = result end
      if got ~= case.want or (ok and type(result) ~= "boolean") then
        failures = failures + 1
        print(("FAIL %s: %s: want %s, got %s"):format(stack_name, case[1], tostring(case.want),
          ok and tostring(result) or "error: " .. tostring(result)))
      elseif case.want == "error" and not tostring(result):find("bad argument", 1, true) then
        failures = failures + 1
        print(("FAIL %s: %s: not an argument error: %s"):format(stack_name, case[1], tostring(result)))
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

local function run_all()
  local user = assert(io.popen("id -un")):read("l")
  local script = arg[0]
  local host = assert(io.popen("command -v lua5.3")):read("l") or "lua5.3"
  local names = {}
  for name in pairs(stacks) do names[#names + 1] = name end
  table.sort(names)

  local host_prefix = os.getenv("LOCKAUTH_TEST_HOST_PREFIX") or ""
  local preload = wrapper_lib
  if (os.getenv("LOCKAUTH_TEST_PRELOAD") or "") ~= "" then
    preload = os.getenv("LOCKAUTH_TEST_PRELOAD") .. " " .. wrapper_lib
  end
  local repeats = tonumber(os.getenv("LOCKAUTH_TEST_REPEAT")) or 1
  local passed, failed = 0, 0
  local is_root = assert(io.popen("id -u")):read("l") == "0"
  for _, name in ipairs(names) do
    local stack = stacks[name]
    if stack.run_as and not is_root then
      print("SKIP stack " .. name .. ": needs root")
      goto next_stack
    end
    local dir = os.tmpname()
    os.remove(dir)
    assert(os.execute("mkdir -p " .. quote(dir .. "/services") .. " && chmod -R a+rX " .. quote(dir)))
    write(dir .. "/passdb", ("%s:%s:login\n"):format(user, stack.password))
    local service = stack.service:gsub("MATRIX", matrix_module):gsub("PASSDB", dir .. "/passdb")
    write(dir .. "/services/login", service .. "\n")
    write(dir .. "/services/other", "auth required pam_deny.so\n")

    -- A host under another user id reads the script and module from the
    -- scratch directory, whatever the permissions of the build tree.
    local host_script, host_modules = script, module_dir
    if stack.run_as then
      host_script, host_modules = dir .. "/auth_test.lua", dir .. "/modules"
      assert(os.execute(("mkdir -p %s && cp %s %s && cp %s %s && chmod -R a+rX %s"):format(
        quote(host_modules), quote(script), quote(host_script), quote(module_dir .. "/lockauth.so"),
        quote(host_modules), quote(dir))))
    end

    local command = ("env LD_PRELOAD=%s PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR=%s %s %s %s %s %s %s %s %d 2>&1"):format(
      quote(preload), quote(dir .. "/services"), (stack.run_as or "") .. " " .. host_prefix, quote(host),
      quote(host_script), quote(host_modules), quote(wrapper_lib), quote(matrix_module), quote(name), repeats)
    local ok = os.execute(command)
    os.execute("rm -rf " .. quote(dir))
    if ok then
      passed = passed + #stack.cases * repeats
    else
      failed = failed + #stack.cases * repeats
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
