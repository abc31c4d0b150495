-- The lock screen's integration, required at the top of rc.lua as the README
-- says, from the build tree (LOCKAUTH_MODULE_DIR).
local lockauth_dir = os.getenv("LOCKAUTH_MODULE_DIR")
package.cpath = lockauth_dir .. "/?.so;" .. package.cpath
package.path = lockauth_dir .. "/lua/?.lua;" .. package.path
local lock = require("lockauth.awesome")
