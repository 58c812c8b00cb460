#pragma once
// How long a test waits for what should take milliseconds: generous, for a
// machine loaded by parallel builds and sanitizers.

constexpr int wait_ms = 10000;
