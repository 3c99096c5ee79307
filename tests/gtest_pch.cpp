// Carries the test framework's precompiled header; it has no tests of its own.
