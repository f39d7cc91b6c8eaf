// The built LV2 binary, loaded as a host loads it: sound through its ports,
// any run length, in-place buffers, the caller's floating-point control,
// activate after deactivate, and Max Buffer through a worker or at activate.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/fp_control.h"
#include "lv2/lv2_ports.h"

namespace {

using zelk::lv2::kPortCount;
using zelk::lv2::kPorts;
using zelk::lv2::PortKind;

constexpr double kRate = 44100.0;
constexpr int32_t kEnabled = 8, kLatency = 11, kMaxBuffer = 13, kGrainPitch = 14;

int32_t portIndex(const char* symbol) {
    for (int32_t i = 0; i < kPortCount; ++i)
        if (std::strcmp(kPorts[i].symbol, symbol) == 0) return i;
    ADD_FAILURE() << "no port " << symbol;
    return 0;
}

const LV2_Descriptor* descriptor() {
    static void* library = dlopen(ZELK_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
    return entry ? entry(0) : nullptr;
}

std::vector<float> sineSweep(size_t frames) {
    std::vector<float> s(frames);
    double phase = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        phase += 2.0 * M_PI * (100.0 + 1900.0 * static_cast<double>(i) / static_cast<double>(frames)) / kRate;
        s[i] = static_cast<float>(0.7 * std::sin(phase));
    }
    return s;
}

std::vector<float> noise(size_t frames, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> s(frames);
    for (float& x : s) x = d(random);
    return s;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// How a host runs the plug-in's worker.
enum class WorkerMode {
    Deferred,         // work waits for runWorker, its answer for deliver (after a run)
    Threaded,         // work on a thread of its own, answers delivered after a run
    Immediate,        // work inside schedule_work, its answer inside respond
    FailingSchedule,  // schedule_work always refuses
    FailingRespond,   // the work runs, but respond always refuses
};

const char* modeName(WorkerMode mode) {
    switch (mode) {
        case WorkerMode::Deferred: return "deferred";
        case WorkerMode::Threaded: return "threaded";
        case WorkerMode::Immediate: return "immediate";
        case WorkerMode::FailingSchedule: return "failing schedule_work";
        case WorkerMode::FailingRespond: return "failing respond";
    }
    return "?";
}

// A host's worker for one instance, bound to it once it is instantiated.
struct Worker {
    explicit Worker(WorkerMode m = WorkerMode::Deferred) : mode(m) {
        if (mode == WorkerMode::Threaded) thread = std::thread([this] { serve(); });
    }
    ~Worker() {
        if (!thread.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    WorkerMode mode;
    LV2_Worker_Schedule schedule{this, &Worker::scheduleWork};
    LV2_Feature feature{LV2_WORKER__schedule, &schedule};
    const LV2_Worker_Interface* iface = nullptr;
    LV2_Handle plugin = nullptr;
    std::deque<std::vector<uint8_t>> work, answers;
    int scheduled = 0;
    std::mutex lock;
    std::condition_variable wake, idle;
    bool busy = false, stopping = false;
    std::thread thread;

    void bind(const LV2_Worker_Interface* i, LV2_Handle h) {
        iface = i;
        plugin = h;
    }

    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
        auto* w = static_cast<Worker*>(h);
        if (w->mode == WorkerMode::FailingSchedule) return LV2_WORKER_ERR_NO_SPACE;
        ++w->scheduled;
        if (w->mode == WorkerMode::Immediate) {
            w->iface->work(w->plugin, respondNow, w, size, data);
            return LV2_WORKER_SUCCESS;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        {
            std::lock_guard<std::mutex> hold(w->lock);
            w->work.emplace_back(bytes, bytes + size);
        }
        w->wake.notify_all();
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status respondNow(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
        auto* w = static_cast<Worker*>(h);
        return w->iface->work_response(w->plugin, size, data);
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
        auto* w = static_cast<Worker*>(h);
        if (w->mode == WorkerMode::FailingRespond) return LV2_WORKER_ERR_NO_SPACE;
        const auto* bytes = static_cast<const uint8_t*>(data);
        std::lock_guard<std::mutex> hold(w->lock);
        w->answers.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    void serve() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [this] { return stopping || !work.empty(); });
            if (work.empty()) return;
            const std::vector<uint8_t> job = work.front();
            work.pop_front();
            busy = true;
            hold.unlock();
            iface->work(plugin, respond, this, static_cast<uint32_t>(job.size()), job.data());
            hold.lock();
            busy = false;
            idle.notify_all();
        }
    }
    // The scheduled work, on this thread (the deferred modes).
    void runWorker() {
        while (!work.empty()) {
            const std::vector<uint8_t> job = work.front();
            work.pop_front();
            const LV2_Worker_Status status =
                iface->work(plugin, respond, this, static_cast<uint32_t>(job.size()), job.data());
            if (mode != WorkerMode::FailingRespond) {
                EXPECT_EQ(status, LV2_WORKER_SUCCESS);
            }
        }
    }
    void deliver() {
        while (!answers.empty()) {
            const std::vector<uint8_t> answer = answers.front();
            answers.pop_front();
            EXPECT_EQ(iface->work_response(plugin, static_cast<uint32_t>(answer.size()), answer.data()),
                      LV2_WORKER_SUCCESS);
        }
    }
    // What a host does after each run: the work done, its answers delivered.
    void afterRun() {
        if (mode == WorkerMode::Threaded) {
            std::unique_lock<std::mutex> hold(lock);
            idle.wait(hold, [this] { return work.empty() && !busy; });
        } else if (mode != WorkerMode::Immediate) {
            runWorker();
        }
        deliver();
    }
};

// One instance with every port connected, controls at their defaults.
struct Instance {
    const LV2_Descriptor* d = descriptor();
    LV2_Handle handle = nullptr;
    float controls[kPortCount] = {};
    std::vector<float> in, out;

    explicit Instance(size_t capacity, Worker* worker = nullptr,
                      std::function<void(float*)> setControls = nullptr) {
        for (int32_t i = 0; i < kPortCount; ++i) controls[i] = kPorts[i].defaultValue;
        if (setControls) setControls(controls);
        in.assign(capacity, 0.0f);
        out.assign(capacity, 0.0f);
        const LV2_Feature* features[] = {worker ? &worker->feature : nullptr, nullptr};
        handle = d->instantiate(d, kRate, "", features);
        if (!handle) return;
        if (worker) worker->bind(this->worker(), handle);
        for (int32_t i = 0; i < kPortCount; ++i) {
            void* data = controls + i;
            if (kPorts[i].kind == PortKind::AudioIn) data = in.data();
            if (kPorts[i].kind == PortKind::AudioOut) data = out.data();
            d->connect_port(handle, static_cast<uint32_t>(i), data);
        }
        d->activate(handle);
    }
    ~Instance() {
        if (handle) {
            d->deactivate(handle);
            d->cleanup(handle);
        }
    }
    const LV2_Worker_Interface* worker() const {
        return static_cast<const LV2_Worker_Interface*>(d->extension_data(LV2_WORKER__interface));
    }

    // Runs `signal` through in runs of the given lengths (cycled), returns Out.
    // A host worker given is served after every run.
    std::vector<float> render(const std::vector<float>& signal, const std::vector<uint32_t>& runs = {256},
                              Worker* host = nullptr) {
        std::vector<float> result;
        size_t done = 0, k = 0;
        while (done < signal.size()) {
            const size_t n = std::min<size_t>(runs[k++ % runs.size()], signal.size() - done);
            std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(done), n, in.begin());
            d->run(handle, static_cast<uint32_t>(n));
            if (host) host->afterRun();
            result.insert(result.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
            done += n;
        }
        return result;
    }
};

double peak(const std::vector<float>& s, size_t from = 0) {
    double p = 0.0;
    for (size_t i = from; i < s.size(); ++i) p = std::max(p, std::fabs(static_cast<double>(s[i])));
    return p;
}

TEST(Lv2Plugin, DefaultsPlayGrainsOfTheInputWithTwentyMsLatency) {
    ASSERT_NE(descriptor(), nullptr) << dlerror();
    EXPECT_STREQ(descriptor()->URI, zelk::lv2::kPluginUri);
    Instance p(4096);
    ASSERT_NE(p.handle, nullptr);
    const std::vector<float> input = sineSweep(44100);
    const std::vector<float> out = p.render(input);
    // Sine-enveloped grains of the recorded sweep, never louder than it.
    EXPECT_GT(peak(out), 0.3);
    EXPECT_LE(peak(out), 0.7001);
    EXPECT_NEAR(p.controls[kLatency], 20.0f, 1e-4f);
    EXPECT_GT(p.controls[kLatency], 0.0f);
}

TEST(Lv2Plugin, RejectsSampleRatesItCannotServe) {
    const LV2_Descriptor* d = descriptor();
    ASSERT_NE(d, nullptr);
    for (double rate : {0.0, -44100.0, std::nan(""), 1e9, HUGE_VAL}) {
        const LV2_Feature* none[] = {nullptr};
        LV2_Handle h = d->instantiate(d, rate, "", none);
        EXPECT_EQ(h, nullptr) << rate;
        if (h) d->cleanup(h);
    }
}

TEST(Lv2Plugin, AnyRunLengthGivesTheSameSound) {
    const std::vector<float> input = sineSweep(30000);
    Instance whole(30000), pieces(30000);
    const std::vector<float> reference = whole.render(input, {30000});
    // 0 and 1, a run across the internal chunk, odd lengths.
    const std::vector<float> split = pieces.render(input, {0, 1, 513, 0, 7, 4099, 64, 1});
    ASSERT_EQ(split.size(), reference.size());
    EXPECT_TRUE(sameBits(split, reference));
    EXPECT_EQ(whole.controls[kLatency], pieces.controls[kLatency]);
}

TEST(Lv2Plugin, InPlaceMatchesSeparateBuffers) {
    const std::vector<float> input = noise(20000, 3);
    Instance separate(512);
    const std::vector<float> reference = separate.render(input, {512});

    Instance inPlace(512);
    inPlace.d->connect_port(inPlace.handle, static_cast<uint32_t>(portIndex("out")), inPlace.in.data());
    std::vector<float> result;
    for (size_t done = 0; done < input.size(); done += 512) {
        const size_t n = std::min<size_t>(512, input.size() - done);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(done), n, inPlace.in.begin());
        inPlace.d->run(inPlace.handle, static_cast<uint32_t>(n));
        result.insert(result.end(), inPlace.in.begin(), inPlace.in.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_TRUE(sameBits(result, reference));
}

// Each control input, moved from its default, changes what comes out.
TEST(Lv2Plugin, EveryControlChangesTheSound) {
    struct Case {
        const char* symbol;
        float value;
        bool variablePitch;  // Gliss Allowance acts on variable-pitch grains only
    };
    const Case cases[] = {
        {"pitch", 6.5f, false},       {"grain_size", 45.0f, false},  {"grain_rate", 33.0f, false},
        {"pitch_var", 2.0f, false},   {"grain_size_var", 3.0f, false}, {"grain_rate_var", 4.0f, false},
        {"phase_shift", 3.0f, false}, {"enabled", 0.0f, false},      {"envelope", 5.0f, false},
        {"gliss", 8.0f, true},        {"max_buffer", 5.0f, false},   {"grain_pitch", 1.0f, false},
    };
    const std::vector<float> input = sineSweep(22050);
    // The pitch changes during the render, so that variable-pitch grains glide.
    const auto render = [&](const Case* c, bool variable) {
        Instance p(256, nullptr, [&](float* controls) {
            if (variable) controls[kGrainPitch] = 1.0f;
            if (c) controls[portIndex(c->symbol)] = c->value;
        });
        const size_t half = input.size() / 2 + 100;  // inside a grain
        std::vector<float> out = p.render(std::vector<float>(input.begin(), input.begin() + half));
        p.controls[portIndex("pitch")] += 1.5f;
        const std::vector<float> rest = p.render(std::vector<float>(input.begin() + half, input.end()));
        out.insert(out.end(), rest.begin(), rest.end());
        out.push_back(p.controls[kLatency]);
        return out;
    };
    const std::vector<float> fixedReference = render(nullptr, false);
    const std::vector<float> variableReference = render(nullptr, true);
    for (const Case& c : cases) {
        const std::vector<float> out = render(&c, c.variablePitch);
        EXPECT_FALSE(sameBits(out, c.variablePitch ? variableReference : fixedReference)) << c.symbol;
        if (std::strcmp(c.symbol, "enabled") == 0) {
            EXPECT_EQ(peak(out), 0.0) << "off is silent";
        }
    }
}

// The thread's floating-point control after a run is the caller's, whatever
// it was: flush-to-zero, denormals-are-zero, rounding, the x87 word.
TEST(Lv2Plugin, RunRestoresTheCallersFloatingPointControl) {
    Instance p(1024);
    const std::vector<float> input = noise(1024, 9);
    const zelk::FpControl original = zelk::readFpControl();
    struct Setting {
        const char* what;
        uint32_t mxcsrSet, x87Set, x87Clear;
    };
    const Setting settings[] = {
        {"default", 0, 0, 0},
        {"flush-to-zero and denormals-are-zero", 0x8040, 0, 0},
        {"round up, x87 round down", 0x4000, 0x0400, 0},
        {"toward zero, x87 53-bit precision", 0x6000, 0x0200, 0x0100},
    };
    for (const Setting& s : settings) {
        const zelk::FpControl caller{(original.x87 | s.x87Set) & ~s.x87Clear, original.mxcsr | s.mxcsrSet};
        for (uint32_t count : {1024u, 0u, 1u}) {
            zelk::applyFpControl(caller);
            std::copy(input.begin(), input.end(), p.in.begin());
            p.d->run(p.handle, count);
            const zelk::FpControl after = zelk::readFpControl();
            zelk::applyFpControl(original);
            EXPECT_EQ(after.x87, caller.x87) << s.what << ", count " << count;
            EXPECT_EQ(after.mxcsr, caller.mxcsr) << s.what << ", count " << count;
        }
    }
}

// The sound of an instance does not depend on the caller's rounding or
// flush-to-zero setting: the engine runs under its own.
TEST(Lv2Plugin, SoundDoesNotDependOnTheCallersControl) {
    const std::vector<float> input = noise(8192, 5);
    Instance a(8192), b(8192);
    const std::vector<float> reference = a.render(input);
    const zelk::FpControl original = zelk::readFpControl();
    zelk::applyFpControl(zelk::FpControl{original.x87 | 0x0800, original.mxcsr | 0x8040 | 0x4000});
    const std::vector<float> out = b.render(input);
    zelk::applyFpControl(original);
    EXPECT_TRUE(sameBits(out, reference));
}

TEST(Lv2Plugin, ActivateAfterDeactivateStartsFromAClearedBuffer) {
    const std::vector<float> first = noise(30000, 11);
    const std::vector<float> second = sineSweep(30000);
    Instance fresh(512);
    const std::vector<float> reference = fresh.render(second);

    Instance reused(512);
    reused.render(first);
    reused.d->deactivate(reused.handle);
    reused.d->activate(reused.handle);
    // Nothing of the noise may sound: the grains read a cleared buffer and the
    // grain clock starts again.
    EXPECT_TRUE(sameBits(reused.render(second), reference));
}

TEST(Lv2Plugin, MaxBufferChangesThroughTheWorker) {
    const std::vector<float> input = sineSweep(44100);
    const size_t change = 11025;
    Worker worker;
    Instance p(256, &worker);
    ASSERT_NE(p.worker(), nullptr);
    Instance big(256);
    Instance small(256, nullptr, [](float* c) { c[kMaxBuffer] = 5.0f; });
    const std::vector<float> bigOut = big.render(input), smallOut = small.render(input);

    const std::vector<float> head(input.begin(), input.begin() + change);
    const std::vector<float> tail(input.begin() + change, input.end());
    std::vector<float> out = p.render(head);
    EXPECT_EQ(worker.scheduled, 0) << "nothing to do while Max Buffer stands";
    p.controls[kMaxBuffer] = 5.0f;
    // The runs ask the worker once and go on with the buffer they have
    // while the answer is out.
    std::vector<float> pending = p.render(std::vector<float>(tail.begin(), tail.begin() + 1024));
    EXPECT_EQ(worker.scheduled, 1);
    worker.runWorker();
    worker.deliver();
    std::vector<float> after = p.render(std::vector<float>(tail.begin() + 1024, tail.end()));
    // The old buffer goes back to the worker to be freed.
    EXPECT_EQ(worker.scheduled, 2);
    worker.runWorker();
    EXPECT_TRUE(worker.answers.empty());

    out.insert(out.end(), pending.begin(), pending.end());
    out.insert(out.end(), after.begin(), after.end());
    ASSERT_EQ(out.size(), input.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + change + 1024, bigOut.begin()));
    // Once the small buffer has filled and a grain has started in it, the
    // sound is that of an instance that had it from the start.
    const size_t settled = change + 1024 + 2 * 882;
    EXPECT_TRUE(std::equal(out.begin() + settled, out.end(), smallOut.begin() + settled));
    EXPECT_FALSE(std::equal(out.begin() + settled, out.end(), bigOut.begin() + settled));
    p.render(input);
    EXPECT_EQ(worker.scheduled, 2) << "no further request once the value is applied";
}

// Every way a host may run the worker: each of two Max Buffer changes is
// applied, and an instance whose worker cannot serve it applies the value
// at the next activate. After settling, the sound is that of an instance
// that had the value from the start.
TEST(Lv2Plugin, MaxBufferChangesWhateverTheWorker) {
    const std::vector<float> input = sineSweep(44100);
    const size_t first = 8000, second = 22050, settled = second + 4096 + 2 * 882;
    const std::vector<float> head(input.begin(), input.begin() + first);
    const std::vector<float> middle(input.begin() + first, input.begin() + second);
    const std::vector<float> tail(input.begin() + second, input.end());
    Instance original(256), at50(256, nullptr, [](float* c) { c[kMaxBuffer] = 50.0f; });
    const std::vector<float> originalOut = original.render(input), at50Out = at50.render(input);

    for (WorkerMode mode : {WorkerMode::Deferred, WorkerMode::Threaded, WorkerMode::Immediate,
                            WorkerMode::FailingSchedule, WorkerMode::FailingRespond}) {
        SCOPED_TRACE(modeName(mode));
        Worker worker(mode);
        Instance p(256, &worker);
        ASSERT_NE(p.handle, nullptr);
        std::vector<float> out = p.render(head, {256}, &worker);
        p.controls[kMaxBuffer] = 5.0f;
        const std::vector<float> a = p.render(middle, {256}, &worker);
        p.controls[kMaxBuffer] = 50.0f;
        const std::vector<float> b = p.render(tail, {256}, &worker);
        out.insert(out.end(), a.begin(), a.end());
        out.insert(out.end(), b.begin(), b.end());
        const bool served = mode != WorkerMode::FailingSchedule && mode != WorkerMode::FailingRespond;
        const std::vector<float>& expected = served ? at50Out : originalOut;
        EXPECT_TRUE(std::equal(out.begin() + settled, out.end(), expected.begin() + settled));
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + first, originalOut.begin()));
        if (served) {
            EXPECT_EQ(worker.scheduled, 4) << "two allocations, two old buffers freed";
        }

        // Activate takes the port's value, and the worker stays usable.
        p.d->deactivate(p.handle);
        p.d->activate(p.handle);
        EXPECT_TRUE(sameBits(p.render(input, {256}, &worker), at50Out));
        p.controls[kMaxBuffer] = 500.0f;
        out = p.render(input, {256}, &worker);
        if (served) {
            EXPECT_TRUE(std::equal(out.begin() + 4096 + 2 * 882, out.end(), originalOut.begin() + 4096 + 2 * 882));
        }
    }
}

// A change while the worker's answer is out waits for it: one request at a
// time, each old buffer handed back, and the last value applied.
TEST(Lv2Plugin, MaxBufferChangesWhileAnAnswerIsOutWaitForIt) {
    const std::vector<float> input = sineSweep(44100);
    Instance at50(256, nullptr, [](float* c) { c[kMaxBuffer] = 50.0f; });
    const std::vector<float> expected = at50.render(input);
    Worker worker;
    Instance p(256, &worker);
    std::vector<float> out = p.render(std::vector<float>(input.begin(), input.begin() + 4096));
    p.controls[kMaxBuffer] = 5.0f;
    const std::vector<float> a = p.render(std::vector<float>(input.begin() + 4096, input.begin() + 5120));
    p.controls[kMaxBuffer] = 50.0f;
    const std::vector<float> b = p.render(std::vector<float>(input.begin() + 5120, input.begin() + 6144));
    EXPECT_EQ(worker.scheduled, 1) << "one request while its answer is out";
    const std::vector<float> c = p.render(std::vector<float>(input.begin() + 6144, input.end()), {256}, &worker);
    EXPECT_EQ(worker.scheduled, 4) << "5 ms, 50 ms, and the two old buffers";
    for (const auto* part : {&a, &b, &c}) out.insert(out.end(), part->begin(), part->end());
    const size_t settled = 6144 + 4096 + 2 * 882;
    EXPECT_TRUE(std::equal(out.begin() + settled, out.end(), expected.begin() + settled));
}

TEST(Lv2Plugin, MaxBufferChangesAtActivateWithoutAWorker) {
    const std::vector<float> input = sineSweep(22050);
    Instance small(256, nullptr, [](float* c) { c[kMaxBuffer] = 5.0f; });
    const std::vector<float> smallReference = small.render(input);
    Instance big(256);
    const std::vector<float> bigReference = big.render(input);
    ASSERT_FALSE(sameBits(smallReference, bigReference));

    Instance p(256);
    p.controls[kMaxBuffer] = 5.0f;
    EXPECT_TRUE(sameBits(p.render(input), bigReference)) << "changed before activate";
    p.d->deactivate(p.handle);
    p.d->activate(p.handle);
    EXPECT_TRUE(sameBits(p.render(input), smallReference));
}

// Features a host should not send: a null URI, a schedule feature without its
// data. Neither crashes; a worker after them is still found.
TEST(Lv2Plugin, MalformedFeaturesAreSkipped) {
    const LV2_Descriptor* d = descriptor();
    ASSERT_NE(d, nullptr);
    Worker worker;
    const LV2_Feature noUri{nullptr, nullptr}, noData{LV2_WORKER__schedule, nullptr};
    const LV2_Feature* features[] = {&noUri, &noData, &worker.feature, &noUri, nullptr};
    LV2_Handle h = d->instantiate(d, kRate, "", features);
    ASSERT_NE(h, nullptr);
    worker.bind(static_cast<const LV2_Worker_Interface*>(d->extension_data(LV2_WORKER__interface)), h);
    float controls[kPortCount];
    std::vector<float> in(256, 0.25f), out(256);
    for (int32_t i = 0; i < kPortCount; ++i) {
        controls[i] = kPorts[i].defaultValue;
        d->connect_port(h, static_cast<uint32_t>(i),
                        kPorts[i].kind == PortKind::AudioIn    ? in.data()
                        : kPorts[i].kind == PortKind::AudioOut ? out.data()
                                                               : controls + i);
    }
    d->activate(h);
    controls[kMaxBuffer] = 5.0f;
    d->run(h, 256);
    EXPECT_EQ(worker.scheduled, 1) << "the worker after the malformed features";
    worker.afterRun();
    d->deactivate(h);
    d->cleanup(h);

    const LV2_Feature* onlyBad[] = {&noUri, &noData, nullptr};
    h = d->instantiate(d, kRate, "", onlyBad);
    ASSERT_NE(h, nullptr);
    d->cleanup(h);
}

// An instance's floating-point setting is its own: another instance
// activated on a thread with FE_INVALID unmasked and flush-to-zero on
// changes neither its sound nor its safety, and run's own work (the
// controls, NaN ones included) never traps, whatever the caller unmasks.
TEST(Lv2Plugin, EachInstanceKeepsItsOwnFloatingPointSetting) {
    std::vector<float> quiet = noise(8192, 21);
    for (float& x : quiet) x *= 1e-38f;  // grains of it are subnormal
    Instance reference(8192);
    const std::vector<float> expected = reference.render(quiet);
    ASSERT_GT(peak(expected), 0.0);

    Instance a(8192);
    const zelk::FpControl original = zelk::readFpControl();
    constexpr uint32_t kInvalidMask = 0x0080, kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
    std::unique_ptr<Instance> b;
    std::thread([&] {
        zelk::applyFpControl({original.x87 & ~0x0001u, (original.mxcsr & ~kInvalidMask) | kFlushToZero |
                                                          kDenormalsAreZero});
        b = std::make_unique<Instance>(8192);
        zelk::applyFpControl(original);
    }).join();
    ASSERT_NE(b->handle, nullptr);

    EXPECT_TRUE(sameBits(a.render(quiet), expected)) << "another instance's flush-to-zero";
    // NaN controls under a caller that unmasks every exception.
    const zelk::FpControl trapping{original.x87 & ~0x3Fu, original.mxcsr & ~0x1F80u};
    for (Instance* p : {&a, b.get()}) {
        for (int32_t i = 0; i < kPortCount; ++i)
            if (kPorts[i].kind != PortKind::AudioIn && kPorts[i].kind != PortKind::AudioOut)
                p->controls[i] = std::nanf("");
        zelk::applyFpControl(trapping);
        p->d->run(p->handle, 256);
        const zelk::FpControl after = zelk::readFpControl();
        zelk::applyFpControl(original);
        EXPECT_EQ(after.mxcsr, trapping.mxcsr);
        EXPECT_EQ(after.x87, trapping.x87);
    }
}

}  // namespace
