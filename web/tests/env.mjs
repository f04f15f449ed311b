// SPDX-License-Identifier: MIT
// The settings that make and the test scripts hand each test file.
import path from 'node:path';

// The environment variable's value; without it the test file cannot run,
// and says so with status 2.
export function requiredEnv(name) {
  const value = process.env[name];
  if (!value) {
    console.error(`${path.basename(process.argv[1])}: ${name} is not set`);
    process.exit(2);
  }
  return value;
}
