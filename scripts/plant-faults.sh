#!/usr/bin/env bash
# Plants one-line faults, one at a time, in a copy of the source tree, and
# reports which of them the test suite catches.
#
# Usage: scripts/plant-faults.sh [SOURCE_TREE]
#   SOURCE_TREE  the tree to copy (default: the repository this script is in)
# Environment:
#   FAULT_TEST_TIMEOUT  seconds allowed to each test (default 120)
#   FAULT_JOBS          parallel build and test jobs (default 4)
#   FAULT_ONLY          run only the faults whose number is in this list ("3 7 12")
#   FAULT_EXCLUDE       a ctest -E pattern: tests left out (say, ones that need a
#                       sound server the machine cannot give them)
#
# The tree is copied once to a temporary directory and the native preset built
# once. Each fault then replaces one unique piece of one line, the build is
# brought up to date, the tests run, and the file is put back. A fault whose
# original text is not found exactly once, or that does not build, is an
# error: it is reported and never counted as caught. Slow: not part of CI.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source_tree=$(cd "${1:-$here}" && pwd)
timeout=${FAULT_TEST_TIMEOUT:-120}
jobs=${FAULT_JOBS:-4}
only=${FAULT_ONLY:-}
exclude=${FAULT_EXCLUDE:-}

files=() originals=() replacements=() descriptions=()
# fault FILE ORIGINAL REPLACEMENT DESCRIPTION
fault() {
    files+=("$1") originals+=("$2") replacements+=("$3") descriptions+=("$4")
}

# --- The faults -------------------------------------------------------------
loop=engine/scheduling_loop.cpp
arith=engine/grain_arithmetic.h
voice=engine/grain_voice.h
envelopes=engine/envelope_tables.h
tables=engine/envelope_tables.cpp
engine=engine/granulator_engine.cpp
module=module/granulator_module.cpp
base=module/module_base.cpp

# Pins, as the loop reads them.
fault $loop 'buffer[writeIndex] = input[i];' 'buffer[writeIndex] = 0.5f * input[i];' \
    'Input: recorded at half level'
fault $loop 'writeIndex = (writeIndex + 1) & bufferMask;' 'writeIndex = (writeIndex + 2) & bufferMask;' \
    'Input: the recording skips every other slot'
fault $arith 'if (!(x < last || x > last)) return false;' 'if (!(x < last)) return false;' \
    'Pitch and Grain Rate: a rising value is not followed'
fault $arith 'return (table[k + 1] - table[k]) * f + table[k];' 'return table[k];' \
    'Pitch: no interpolation between pitch-table entries'
fault $arith 'k = k < 0 ? 0 : (k > 640 ? 640 : k);' 'k = k < 0 ? 0 : (k > 639 ? 639 : k);' \
    'Pitch: index clamped one entry low, so 1.0 and above lose the top entry'
fault $arith 'static_cast<double>(grainSize) *' 'static_cast<double>(grainSize) * 0.9 *' \
    'Grain Size: grains 10 % short'
fault $arith 'static_cast<double>(samplesPerTenMs));' '441.0);' \
    'Grain Size: grain length ignores the sample rate'
fault $arith 'd.phaseStep = clockStep(d.rateNumerator, grainRate, sampleRate);' \
    'd.phaseStep = clockStep(d.rateNumerator, 2.0f, sampleRate);' \
    'Grain Rate: a grain start takes the default rate, not the pin'
fault $loop 'if (rateChanged) phaseStep' 'if (false && rateChanged) phaseStep' \
    'Grain Rate: a change waits for the next grain'
fault $arith 'if (!(sampleRate >= q)) return sampleRate;' 'if (q != q) return sampleRate;' \
    'Grain Rate: the clock step is not limited to one period per sample'
fault $arith 'variation(random.next(), pitchVar)' 'variation(random.next(), 0.0f)' \
    'Pitch Var: does nothing'
fault $arith 'variation(random.next(), grainSizeVar)' 'variation(random.next(), 0.0f)' \
    'Grain Size Var: does nothing'
fault $arith 'variation(random.next(), grainRateVar)' 'variation(random.next(), 0.0f)' \
    'Grain Rate Var: does nothing'
fault $arith 'return static_cast<double>(draw) / 32767.0 * d * 2.0 - d;' \
    'return static_cast<double>(draw) / 32767.0 * d;' \
    'Var pins: every variation drawn on one side only'
fault $arith '* 50.0 + 100.0)' '* 25.0 + 100.0)' \
    'Grain Rate Var: half the documented depth'
fault $loop 'const float offset = heldPhaseShift(in.phaseShift[s + i]) * g.halfSampleRate;' \
    'const float offset = heldPhaseShift(in.phaseShift[s + i]) * g.sampleRate;' \
    'Phase Shift: 1.0 shifts a whole period instead of half'
fault $loop 'static_cast<float>((static_cast<double>(grainPhase) - phaseOffset) * envelopeStep);' \
    'static_cast<float>(static_cast<double>(grainPhase) * envelopeStep);' \
    'Phase Shift: the envelope position ignores the shift'
fault $loop 'kMode == GrainPitch::Fixed ? fixedAdvance : pitchRatio + voicePitchOffset;' \
    'kMode == GrainPitch::Fixed ? fixedAdvance : pitchRatio;' \
    'Grain Pitch: variable grains lose their pitch offset'
fault $loop 'kMode == GrainPitch::Fixed ? fixedAdvance : pitchRatio + voicePitchOffset;' 'fixedAdvance;' \
    'Grain Pitch: variable grains do not follow Pitch'
fault $loop 'kMode == GrainPitch::Variable ? int32_t{in.glissAllowance} : 1;' '1;' \
    'Gliss Allowance: ignored'
fault $loop '? int32_t{in.glissAllowance} : 1;' '? int32_t{in.glissAllowance} : int32_t{in.glissAllowance};' \
    'Gliss Allowance: applied to fixed grains too'
fault $arith 'static_cast<double>(inverseSampleRate) * 100.0);' 'static_cast<double>(inverseSampleRate) * 1000.0);' \
    'Latency: ten times too large'
fault $loop 'latencyOut[i] = latencyValue;' 'latencyOut[i] = kPlaying ? latencyValue : 0.0f;' \
    'Latency: written only while a grain plays'
fault $loop 'output[i] = out;' 'if (kPlaying) output[i] = out;' \
    'Output: not written between grains, so the host block keeps old samples'
fault $module 'if (g->enabled == 0) {' 'if (g->enabled == 0 && false) {' \
    'Off/On: the routine plays while off'
fault $loop 'grainLength, in.envelopeType);' 'grainLength, 1);' \
    'Envelope Type: every grain gets the Sine envelope'

# The clock.
fault $loop 'return !(startThreshold > static_cast<double>(grainPhase));' \
    'return !(startThreshold >= static_cast<double>(grainPhase));' \
    'Clock: a grain waits a sample when the clock lands exactly on its period'
fault $loop 'grainPhase = grainPhase - grainPeriod;' 'grainPhase = 0.0f;' \
    'Clock: the remainder of the period is lost at each grain start'
fault $loop 'grainPhase = phaseStep + grainPhase;' 'grainPhase = phaseStep + grainPhase + 1.0f;' \
    'Clock: runs one unit per sample fast'
fault $loop 'remaining = countedDown(remaining, 1);' ';' \
    'Voice: a one-sample block does not count the grain down'

# The voice and the envelope tables.
fault $voice 'return static_cast<float>((s0 + (s1 - s0) * fraction) * static_cast<double>(factor));' \
    'return static_cast<float>(s0 * static_cast<double>(factor));' \
    'Voice: no interpolation between buffer slots'
fault $voice 'const int32_t n = truncateToInt32(grainLength);' 'const int32_t n = truncateToInt32(grainLength) - 1;' \
    'Voice: grains one sample short'
fault $voice '(static_cast<uint32_t>(writeIndex) - static_cast<uint32_t>(lookback)) &' \
    '(static_cast<uint32_t>(writeIndex) - static_cast<uint32_t>(lookback) - 1u) &' \
    'Voice: grains start one slot further back than the lookback'
fault $envelopes 'return static_cast<float>(t0 + (t1 - t0) * static_cast<double>(frac));' 'return static_cast<float>(t0);' \
    'Envelope: no interpolation between table entries'
fault $envelopes 'return slot < static_cast<uint32_t>(kEnvelopeTableCount) ? envelopeTables[slot] : envelopeOnes.data();' \
    'return envelopeTables[slot % 6];' \
    'Envelope Type: None and unknown types read a table'
fault $tables 'entry = static_cast<float>((static_cast<double>(s) + 1.0) * 0.5);' \
    'entry = static_cast<float>((static_cast<double>(s) + 1.0) * 0.45);' \
    'Envelope tables: Sine peaks at 0.9'
fault $tables 'return std::exp(-0.5 * (square / static_cast<double>(variance)));' \
    'return std::exp(-0.25 * (square / static_cast<double>(variance)));' \
    'Envelope tables: Gaussian bells twice as wide'
fault $tables 'entry = x < 512.0f ? 2.0f * h : 2.0f - 2.0f * h;' 'entry = x < 512.0f ? 2.0f * h : 1.0f;' \
    'Envelope tables: Triangle does not fall'
fault $tables 'const float edgeLow = kLength * 0.3f;' 'const float edgeLow = kLength * 0.25f;' \
    'Envelope tables: Trapezoid and quasi-Gaussian edges at 25 %'
fault $tables 'const float a = static_cast<float>(static_cast<double>(kPi) * hd);' \
    'const float a = static_cast<float>(static_cast<double>(kTwoPi) * hd);' \
    'Envelope tables: Rectified Sine runs a whole period'

# Preparation and Max Buffer.
fault $engine 'static_cast<double>(maxBufferMs) *' 'static_cast<double>(500.0f) *' \
    'Max Buffer: the pin is ignored'
fault $engine 'const float sr = rate;' 'const float sr = 44100.0f;' \
    'Sample rate: the engine prepares for 44.1 kHz whatever the host says'
fault engine/random_generator.h 'state = state * 214013u + 2531011u;' 'state = state * 214013u + 2531013u;' \
    'Random generator: another sequence'
fault engine/granulator_engine.h 'void seed(uint32_t s) noexcept { generator.state = s; }' \
    'void seed(uint32_t s) noexcept { generator.state = s + 1; }' \
    "Generator policy: seed 1 does not draw a never-seeded thread's sequence"
fault $loop 'else g.generator = random;' 'else (void)random;' \
    "Generator policy: an instance's own generator starts each block afresh"
fault $engine 'if (generatorPolicy == GeneratorPolicy::PerThread) seedRandom(' 'if (true) seedRandom(' \
    "Generator policy: preparing an instance of its own generator reseeds the thread's"
fault engine/granulator_engine.h 'record.buffer && pitchTable && grain ? policyBit(generatorPolicy) : 0;' \
    'record.buffer && pitchTable && grain ? 3 : 0;' \
    "Generator policy: a routine of the other policy plays the engine"
fault $module 'if (pin.index == PinMaxBuffer) engine.resizeRecordBuffer' \
    'if (pin.index == -1) engine.resizeRecordBuffer' \
    'Max Buffer: a change is not applied'
fault $module 'pins.grainPitchMode == 0 ? processFixedPitchEntry : processVariablePitchEntry' 'processFixedPitchEntry' \
    'Grain Pitch: ignored, grains are always fixed'
fault $module 'if (activity >= ZELK_PIN_STATE_STREAMING && enabled != 0) {' 'if (activity >= ZELK_PIN_STATE_STREAMING) {' \
    'Off/On: ignored by the choice of routine'
fault $module 'if (i == 0 || input->state > activity) activity = input->state;' \
    'if (i == 0) activity = input->state;' \
    'Activity: only the Input pin counts'
fault $module 'engine.prepare(getSampleRate(), pins.maxBufferMs);' 'engine.prepare(44100.0f, pins.maxBufferMs);' \
    'Sample rate: open ignores the host sample rate'

# Records, dispatcher and host requests.
fault $base 'record.processFunction = routine;' ';' \
    'Records: a new routine is not put into the record'
fault $base 'record.magic = ZELK_AUDIO_MODULE_MAGIC;' 'record.magic = ZELK_AUDIO_MODULE_MAGIC + 1;' \
    'Records: wrong magic word in the module record'
fault $base 'setSampleRate(floatArgument);' 'setSampleRate(44100.0f);' \
    'Dispatcher: the host sample rate is ignored'
fault $base 'setBlockSize(value);' 'setBlockSize(1024);' \
    'Dispatcher: the host block size is ignored'
fault $base 'if (Pin* pin = fits ? getPin(static_cast<int32_t>(event->target)) : nullptr) pin->setState(event->value1);' \
    'if (Pin* pin = fits ? getPin(static_cast<int32_t>(event->target)) : nullptr) pin->setState(ZELK_PIN_STATE_STREAMING);' \
    'Dispatcher: every pin state change reads as Streaming'
fault $base 'hostRequest(ZELK_HOST_SET_OUTPUT_STATUS, index, newState,' \
    'hostRequest(ZELK_HOST_SET_OUTPUT_STATUS, index, ZELK_PIN_STATE_STREAMING,' \
    'Host requests: outputs are always announced as Streaming'
fault module/silence_countdown.h 'return left <= 0;' 'return left < 0;' \
    'Host requests: suspension asked for one block late'
fault module/silence_countdown.h 'const int64_t countdown = 2 * static_cast<int64_t>(blockSize);' \
    'const int64_t countdown = 3 * static_cast<int64_t>(blockSize);' \
    'Host requests: three blocks of silence before suspension'

# The multigrain module: its pins turned into the engine's terms.
multigrain=module/multigrain_module.cpp
mgpins=module/multigrain_pins.h
fault $mgpins 'if (c.value <= value) count = c.value;' 'if (c.value < value) count = c.value;' \
    'Streams: a listed count plays the one below it'
fault module/multigrain_terms.h 'pins.pitchSet = pitchSetForChoice(pins.quantiseChoice);' \
    'pins.pitchSet = pitchSetForChoice(pins.quantiseChoice + 1);' \
    'Pitch Quantise: each choice plays the next one'
fault module/multigrain_terms.h 'pins.noCut = neutralOver(pins, startOffset, std::max(count, 0)) ? 0 : 1;' 'pins.noCut = 0;' \
    'No cut: grains are cut at every setting'
fault module/multigrain_terms.h 'pins.noCut = neutralOver(pins, startOffset, std::max(count, 0)) ? 0 : 1;' 'pins.noCut = 1;' \
    'No cut: grains are never cut, at the neutral settings too'
fault module/multigrain_terms.h 'holds(pins.mix, 1.0f);' 'holds(pins.mix, 0.0f);' \
    'No cut: Mix at 10 V counts as not neutral'
fault $multigrain 'takeEngineTerms(pins, offOn != 0 && streaming, startOffset, count);' 'takeEngineTerms(pins, true, startOffset, count);' \
    'Off/On and the input activity: the engine never fades out'
fault $multigrain 'engine.seed(seededWith != 0 ? seededWith : static_cast<uint32_t>(std::time(nullptr)));' \
    'engine.seed(seededWith != 0 ? seededWith : 1u);' \
    'Seed 0: not seeded from the clock'
fault $multigrain 'if (pin.index == MgSeed && seedState(pins.seed) != seededWith) seedGenerator();' ';' \
    'Seed: a reported change does not reseed'
fault module/seed_state.h 'const float size = seed < 0.0f ? -seed : seed;' 'const float size = seed < 0.0f ? 0.0f : seed;' \
    'Seed: a negative Seed seeds from the clock'
fault $multigrain 'if (!(readFpControl() == caller)) applyFpControl(caller);' ';' \
    'Floating-point control: the control captured at open is left, not the caller'"'"'s'
fault module/multigrain_terms.h 'latency[i] = std::clamp(latency[i], 0.0f, kMultigrainLatencyHigh);' ';' \
    'Latency: a hostile grain'"'"'s lookback reaches the output'
fault $multigrain 'if (silenceAfterFade && engine.onGain <= 0.0) chooseSilence();' ';' \
    'Idle inputs: the module never asks to be suspended'

# Edge handling.
fault $arith 'if (!(x < last || x > last)) return false;' 'if (x == last) return false;' \
    'Pitch and Grain Rate: a NaN sample counts as a change'
fault $envelopes 'const float e = position > 0.0f ? position : 0.0f;' 'const float e = position;' \
    'Envelope: a negative position is not read as entry 0'
fault $engine 'return int32_t{2} << floorLog2(static_cast<int32_t>(n));' \
    'return int32_t{1} << floorLog2(static_cast<int32_t>(n));' \
    'Max Buffer: the record buffer half its size'
fault $module 'std::fill_n(pins.output + startOffset, count, 0.0f);' 'std::fill_n(pins.output + startOffset, count - 1, 0.0f);' \
    'Output: silence leaves the last sample of each block'
fault $module 'latency->setOutputStatus(getSampleClock(), activity);' 'latency->setOutputStatus(0, activity);' \
    'Host requests: the Latency status is stamped with clock 0'
fault $base 'if (newState == ZELK_PIN_STATE_ONE_SHOT) state = ZELK_PIN_STATE_IDLE;' ';' \
    'Pins: a one-shot state is kept instead of falling back to Idle'

# The exact rules of the shared arithmetic at a pin's edges.
fault $arith 'const float rate = grainRate == 0.0f ? 0.0f : grainRate;' 'const float rate = grainRate;' \
    'Grain Rate: -0 sends the clock backwards instead of playing as +0'
fault $arith 'if (!std::isfinite(shift)) return 0.0f;' 'if (std::isinf(shift)) return 0.0f;' \
    'Phase Shift: NaN is not read as 0'
fault $arith 'if (!std::isfinite(shift)) return 0.0f;' 'if (std::isnan(shift)) return 0.0f;' \
    'Phase Shift: an infinite shift is held at its bound instead of read as 0'

# The floating-point control around a block.
fp=engine/fp_control.h
fault $fp '"m"(loopMxcsrFor(saved.mxcsr))' '"m"(entry.callerMxcsr)' \
    "Floating-point control: the loop runs at the caller's SSE setting"
fault $fp '"m"(loopMxcsrFor(saved.mxcsr))' '"m"(kLoopMxcsr[3])' \
    'Floating-point control: the loop always flushes subnormals to zero'
fault $fp '"m"(loopMxcsrFor(saved.mxcsr))' '"m"(kLoopMxcsr[0])' \
    'Floating-point control: the loop never flushes subnormals, whatever the captured modes'
fault $fp '__asm__ __volatile__("ldmxcsr %0" : : "m"(entry.callerMxcsr) : "memory");' ';' \
    'Floating-point control: a block leaves the loop setting in SSE'
fault $fp 'uint32_t next = (entry.callerMxcsr & 0x3Fu) | saved.mxcsr;' 'uint32_t next = saved.mxcsr;' \
    "Floating-point control: a block drops the caller's SSE flags when its control differs"
fault $fp 'if (kLoopUsesX87 || entry.callerX87 != saved.x87) returnX87Control(saved.x87);' \
    'if (kLoopUsesX87) returnX87Control(saved.x87);' \
    "Floating-point control: the caller's other x87 word is left in place"

fault $fp '__asm__ __volatile__("ldmxcsr %0" : : "m"(callerWord) : "memory");' ';' \
    "Floating-point control: an adapter's block leaves the loop setting in SSE"

# The LV2 adapter.
lv2=lv2/granulator_plugin.cpp
fault $lv2 'process(engine, inputs, 0, static_cast<int32_t>(n), own);' \
    'process(engine, inputs, 0, static_cast<int32_t>(n), savedFpControl());' \
    "LV2: the blocks run under the process-wide capture, not the instance's own"
fault lv2/adapter.h 'if ((*f)->URI && (*f)->data && std::strcmp((*f)->URI, uri) == 0) data = (*f)->data;' \
    'if (std::strcmp((*f)->URI, uri) == 0) data = (*f)->data;' \
    'LV2: a feature without a URI reaches strcmp'
fault $lv2 'resizePending = true;' ';' \
    'LV2: a Max Buffer request is not marked as out, so a change while its answer is out asks again'
fault $lv2 'if (!sameBits(engine.latencyValue, latencyTaken)) {' 'if (false) {' \
    'LV2: the Latency output keeps the value of activate'

# The instrument engine.
inst=engine/instrument_loop.cpp
fault $inst 'if (in.freeze && in.freeze[j] > kGateLevel) {' 'if (false) {' \
    'Freeze: ignored'
fault $inst 'if (in.freeze && in.freeze[j] > kGateLevel) {' 'if (in.freeze && !(in.freeze[j] <= kGateLevel)) {' \
    'Freeze: a NaN gate counts as high'
fault $inst 'int64_t{lookback} + e.heldSamples' 'int64_t{lookback}' \
    'Freeze: Latency leaves the hold out'
fault $inst 'if (e.heldSamples == 0) fadeNewestOut();' ';' \
    'Freeze: the splice in the record is not faded'
fault $inst 'v->advance = -v->advance;' ';' \
    'Reverse: a reversed grain plays forwards from its end'
fault $inst 'reverseChance > 0.0 && static_cast<double>(random.next()) < reverseChance' \
    'static_cast<double>(random.next()) < reverseChance' \
    'Reverse: draws at probability 0, so the variations move'
fault $inst 'e.streams[0].grainPhase = period;' ';' \
    'Sync: an edge does not restart the first stream'
fault $inst 'if (high && !e.syncHigh) {' 'if (high) {' \
    'Sync: every high sample restarts the clocks'
fault $inst 'if (pitchSet != 0) ratio = quantisedRatio(pitchRatio + offset, pitchSet);' ';' \
    'Pitch set: fixed grains are not held to it'
fault $inst 'v.quantised = quantisedRatio(ratio, pitchSet);' 'v.quantised = ratio;' \
    'Pitch set: variable grains are not held to it'
fault engine/pitch_quantiser.h 'if (((set >> pitchClass) & 1u) == 0) continue;' ';' \
    'Pitch set: every semitone allowed whatever the set'
fault $inst 'StreamVoice* v = noCut ? st.freeVoice(e.fadeSamples) : &st.voices[0];' \
    'StreamVoice* v = &st.voices[0];' \
    'No cut: ignored, a new grain cuts the sounding one'
fault engine/grain_stream.h 'oldest->fadeStep = oldest->fadeGain / static_cast<double>(n);' 'oldest->fadeStep = 0.0;' \
    'No cut: the oldest grain is cut instead of faded when the voices run out'
fault $inst 'v.phase = (v.ownClock ? v.phaseStep : streamStep) + v.phase;' 'v.phase = streamStep + v.phase;' \
    "No cut: an uncut grain's envelope follows the next grains' clock"
fault $inst 's.grainPhase = first.grainPhase - e.grainPeriod * static_cast<float>(k) / static_cast<float>(count);' \
    's.grainPhase = first.grainPhase;' \
    'Streams: every clock in step with the first'
fault $inst 'wetL *= e.streamGain;' ';' \
    'Level: the left sum is not normalised for the streams'
fault $inst 'const bool firstEnded = st.startsSinceJoin == 1 && st.soundingVoices == 0;' 'const bool firstEnded = false;' \
    'Level: a stream waiting for its second grain counts as silent, so short grains surge as streams join'
fault $inst 'n += k < count && st.joined ? 1.0 : weight;' 'n += k < count ? 1.0 : weight;' \
    'Level: a joining stream counts fully before its grains come in'
fault $inst 'for (int32_t k = 1; k < kMaxStreams; ++k) {' 'for (int32_t k = std::max<int32_t>(e.activeStreams, 1); k < count; ++k) {' \
    'Level: a stream moved by a Streams change counts fully while it waits for its next grain'
fault $inst 'e.overlap = envelopeOverlap(envelope, e.grainDuty, e.overlapStreams);' \
    'e.overlap = envelopeOverlap(envelope, e.grainDuty, count);' \
    'Level: the streams that end after a Streams change are left out of the correlation'
fault $inst 'e.streamGain = follow(e.streamGain, streamGainTarget(joined), e.gainSmoothing);' \
    'e.streamGain = follow(e.streamGain, streamGainTarget(joined), e.smoothing);' \
    'Level: the stream gain lags the streams that join'
fault $inst 'return count > 1 && k < count ? spread * (2.0 * k / (count - 1) - 1.0) : 0.0;' 'return 0.0;' \
    'Spread: ignored'
fault $inst 'e.place[k] = follow(e.place[k], e.placeTarget[k], e.smoothing);' 'e.place[k] = e.placeTarget[k];' \
    'Spread: a stream jumps to its new place'
fault $inst 'e.mix = e.mixTarget = heldUnit(in.mix, j, 1.0);' 'e.mixTarget = heldUnit(in.mix, j, 1.0);' \
    'Mix: a constant mix glides from fully wet at the start'
fault $inst 'e.onGain = on ? std::min(1.0, e.onGain + e.onStep) : std::max(0.0, e.onGain - e.onStep);' \
    'e.onGain = on ? 1.0 : 0.0;' \
    'Off/On: switched without a fade'
fault $inst 'inline float recordable(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }' \
    'inline float recordable(float x) noexcept { return x; }' \
    'Hostile input: non-finite input is recorded'
fault $inst 'right(stereo ? engine.record.channel[1] : engine.record.channel[0])' 'right(engine.record.channel[0])' \
    'Stereo: the right output plays the left channel'
fault engine/instrument_engine.h 'void seed(uint32_t s) noexcept { generator.state = s; }' \
    'void seed(uint32_t s) noexcept { generator.state = s + 1; }' \
    'Seed: seed s does not set the state s'
fault $inst 'if constexpr (kOwnPhase) voicePhase = (ownClock ? voiceStep : step) + voicePhase;' \
    'if constexpr (kOwnPhase) voicePhase = step + voicePhase;' \
    "Simple blocks: an uncut grain's envelope follows the stream's clock"
fault $inst 'ownPhase = ownClock ||' 'ownPhase = false &&' \
    "Simple blocks: an uncut grain's envelope runs on the stream's phase"
fault $inst 'if (in.noCut != 0 && remaining > 0) {' 'if (false) {' \
    'Simple blocks: a grain that may not be cut is cut by the next'
fault $inst 'const std::ptrdiff_t spanEnd = playing && remaining < end - j ? j + remaining : end;' \
    'const std::ptrdiff_t spanEnd = end;' \
    'Simple blocks: a grain plays on past its length'
fault $inst 'infinite |= (bits & 0x7F800000u) == 0x7F800000u;' 'infinite |= (bits & 0x7F800000u) == 0x7F000000u;' \
    'Simple blocks: a block holding non-finite input records it as it is'
fault $inst 'right(engine.record.channel[kStereo ? 1 : 0])' 'right(engine.record.channel[0])' \
    'Simple blocks: the right output plays the left channel'
fault $inst '                wetL = playing ? l : 0.0;' '                wetL = playing ? l * 1.0001 : 0.0;' \
    'Neutral: the stages past the simple path change the sound of one stream'

# zelk-render's test signals.
signals=tools/render/signals.cpp
fault $signals 'out[i] = fadeFrames > 0 ? static_cast<float>(x * fadeGain(here)) : x;' 'out[i] = x;' \
    'Test signals: no fade in or out'
fault $signals 'const int64_t edge = std::min(frame, length - 1 - frame);' 'const int64_t edge = frame;' \
    'Test signals: no fade out at the end'
fault $signals 'const bool faded = name == given && shape != Shape::Dc;' 'const bool faded = shape != Shape::Dc;' \
    'Test signals: the plain form fades too'

# zelk-render against its surroundings.
outputs=tools/render/output_file.cpp
fault $outputs 'if (descriptor >= 0) return prepareDescriptor(descriptor, error);' \
    'if (descriptor == STDOUT_FILENO) return prepareDescriptor(descriptor, error);' \
    'Render outputs: /dev/fd/N and /dev/stdout are renamed over, not written through'
fault $outputs 'if (!replaceProtected && faccessat(' 'if (false && faccessat(' \
    'Render outputs: a write-protected file is replaced without --force'
fault $outputs 'attempt < 100 && fd < 0' 'attempt < 1 && fd < 0' \
    "Render outputs: a stale temporary with the render's PID blocks it"
fault tools/render/partial_files.cpp 'for (int s : kEnding) handle(s, action);' \
    'for (int s : {SIGINT, SIGTERM, SIGHUP}) handle(s, action);' 'Render signals: only three remove the temporaries'
fault tools/render/partial_files.cpp 'before.sa_handler != SIG_DFL)' 'false)' \
    'Render signals: a signal ignored at the start is handled'
fault tools/render/main.cpp 'return failedAllocations() > 0;' 'return false;' \
    "Render memory: a module's failed allocations go unnoticed"
fault tools/render/sound_file.cpp 'if (!soundFormatKnown(prefix.substr(0, got))) {' 'if (false) {' \
    'Render input: standard input is copied whole before its format is known'
fault tools/render/grain_timing.cpp 'warnings.push_back(more == 0 ? first :' 'warnings.push_back(true ? first :' \
    'Render warnings: a repeated warning is said without its count'

# The multigrain's LV2 plug-in and its transport grid.
mgp=lv2/multigrain_plugin.cpp
grid=lv2/tempo_grid.h
fault engine/instrument_loop.cpp 'processBlock<true>(*this, in, startOffset, count, saved);' \
    'processBlock<true>(*this, in, startOffset, count, savedFpControl());' \
    "Multigrain LV2: blocks run under the process's last capture, not the instance's"
fault $mgp 'n = static_cast<uint32_t>(next->time.frames) - done;' ';' \
    'Multigrain LV2: a transport event applies at the start of its chunk'
fault $mgp 'pins.grainRate = syncedRate;' 'pins.grainRate = blocks[MgGrainRate];' \
    'Multigrain LV2: synced grains keep Grain Rate'
fault $mgp 'if (seedState(value) != seededWith) seedWith(seedState(value));' ';' \
    'Multigrain LV2: a Seed set after activate is ignored'
fault $mgp 'holdLatency(latencyBlock, n);' ';' \
    'Multigrain LV2: Latency beyond its range'
fault $grid 'since < length / step / 2.0) passStart(length, bar);' 'false) passStart(length, bar);' \
    'Tempo grid: a resent position starts its division again'
fault $grid 'if (pending >= bar) {' 'if (false) {' \
    "Tempo grid: the bar's start is not a division's"
fault $grid 'std::fmax(std::floor((pending - beat) / step + 0.5), 0.0);' 'std::fmax(std::ceil((pending - beat) / step), 0.0);' \
    "Tempo grid: a start on the sample at or after it, late by the host's rounding"

# The instrument's steady blocks, played span by span.
inst=engine/instrument_loop.cpp
fault $inst 'const int32_t clear = length < kShortestSpan ? 0 : clearOfRecord(span, length);' \
    'const int32_t clear = length;' \
    'Streams: voices played ahead read record slots that the span writes after them'
fault $inst 'if ((frozen && !held) || (high && !syncHigh) || nextSpread != e.placedFor) break;' \
    'if ((high && !syncHigh) || nextSpread != e.placedFor) break;' \
    'Streams: voices played ahead miss the fade a freeze makes in the record'
fault $inst 'if (rate.take(in.grainRate + i))' 'if (false)' \
    'Streams: a Grain Rate that moves within a span is not followed'
fault $inst 'const float streamStep = kOwnClock ? 0.0f : steps[t];' 'const float streamStep = kOwnClock ? 0.0f : steps[0];' \
    "Streams: a grain's envelope takes the clock step of the span's first sample throughout"
fault $inst 'e.mixTarget = heldUnit(in.mix, j + t, e.mixTarget);' \
    'in.latencyOut[j + t] = e.streams[0].latencyValue; e.mixTarget = heldUnit(in.mix, j + t, e.mixTarget);' \
    'Streams: a span writes Latency before it reads the Mix the host gave the same block'
fault $inst 'if constexpr (kTwo) addStream(q, span.voicesL[1][t], span.voicesR[1][t], sumL, sumR, power, wetL, wetR);' ';' \
    'Streams: every second stream is left out of the sum of a span'

# --- Running them -----------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/plant-faults.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir "$tree"
tar -C "$source_tree" --exclude=./build --exclude=./.git -cf - . | tar -C "$tree" -xf -

export CMAKE_BUILD_PARALLEL_LEVEL=$jobs WINEDEBUG=-all
build() { cmake --build "$tree/build/native" >"$work/build.log" 2>&1; }
run_tests() {
    ctest --test-dir "$tree/build/native" --timeout "$timeout" -j "$jobs" --stop-on-failure \
        ${exclude:+-E "$exclude"} >"$work/test.log" 2>&1
}

echo "copied $source_tree to $tree; building the native preset"
(cd "$tree" && cmake --preset native -DZELK_BUILD_BENCH=OFF >"$work/configure.log" 2>&1) ||
    { cat "$work/configure.log"; echo "error: configure failed" >&2; exit 2; }
build || { tail -n 30 "$work/build.log"; echo "error: the unchanged tree does not build" >&2; exit 2; }
run_tests || { tail -n 30 "$work/test.log"; echo "error: the unchanged tree fails its tests" >&2; exit 2; }

planted=0 caught=0 survivors=() errors=()
for n in "${!files[@]}"; do
    number=$((n + 1))
    if [[ -n $only && " $only " != *" $number "* ]]; then continue; fi
    file=${files[n]} original=${originals[n]} replacement=${replacements[n]} description=${descriptions[n]}
    target=$tree/$file
    label=$(printf '%2d %s (%s)' "$number" "$description" "$file")
    if [[ ! -f $target ]]; then
        errors+=("$label: no such file"); echo "ERROR    $label: no such file"; continue
    fi
    text=$(<"$target")
    rest=$text occurrences=0
    while [[ $rest == *"$original"* ]]; do rest=${rest#*"$original"}; occurrences=$((occurrences + 1)); done
    if ((occurrences != 1)); then
        errors+=("$label: original text found $occurrences times")
        echo "ERROR    $label: original text found $occurrences times"
        continue
    fi
    cp -p "$target" "$work/original"
    printf '%s\n' "${text/"$original"/"$replacement"}" >"$target"
    if ! build; then
        errors+=("$label: does not build")
        echo "ERROR    $label: does not build"
        cp "$work/original" "$target"
        continue
    fi
    planted=$((planted + 1))
    if run_tests; then
        survivors+=("$label")
        echo "SURVIVED $label"
    else
        caught=$((caught + 1))
        failed=$(grep -E '^\s*[0-9]+ - ' "$work/test.log" | sed -E 's/^\s*[0-9]+ - //; s/ \(.*//' | paste -sd, -)
        echo "caught   $label by ${failed:-?}"
    fi
    cp "$work/original" "$target"  # a fresh time stamp: the next build restores it
done

echo
echo "caught $caught / planted $planted"
if ((${#survivors[@]})); then printf 'survivor: %s\n' "${survivors[@]}"; fi
if ((${#errors[@]})); then
    printf 'error: %s\n' "${errors[@]}"
    exit 1
fi
