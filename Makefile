# Quick start: `make run` and `make test`.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
# Leak checks on; the first report of either sanitizer ends the test.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp:print_suppressions=0

.PHONY: deps configure build run test test-sanitize bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-sample $(BUILD)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every test again in a second tree whose program code is built with
# AddressSanitizer and UndefinedBehaviorSanitizer (the test code is built as
# in the first tree, so the compiler cache serves it); the Qt window tests
# run in the first tree only, since the toolkit's own allocations are not
# ours to check, and so do the page tests in Chromium: their time is the
# browser's, and the dashboard server they talk to is checked here by its
# C++ tests.  Checks made in many rounds or by many processes at once run
# fewer of them here (tests/support/sanitized_tree.h).
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRIN_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) -LE '^(widget|x11|browser)$$'

bench: configure
	@cmake --build $(BUILD) --target bench -j $(JOBS)
	@for b in $(BUILD)/tools/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
