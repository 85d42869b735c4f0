# make run  — install what is missing, build the application alone, start it
# make test — install what is missing, build everything (the application, the
#             tests and the benchmarks), run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure app build run test clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Only the application and the libraries it links.
app: configure
	cmake --build $(BUILD) -j$(JOBS) --target tunelarch

build: configure
	cmake --build $(BUILD) -j$(JOBS)

run: app
	./$(BUILD)/tunelarch

test: build
	cd $(BUILD) && QTWEBENGINE_DISABLE_SANDBOX=1 ctest --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD)
