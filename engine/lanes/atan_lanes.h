#pragma once
// FastAtan over a run of samples, 4 (SSE2) or 8 (AVX2) at a time, with the
// scalar kernel's result to the bit: the float steps run in float lanes, the
// steps that round a double product or sum once to single run in double
// lanes, and the midpoint test of those steps becomes a lane mask. A group
// with a lane on a float midpoint (rare: the dropped 29 bits must be exactly
// 1000...0) goes through the scalar kernel, which settles it exactly.

// y[i] = FastAtan(x[i]) for i < n. width: kLanesSse2, or kLanesAvx2 where
// lanesWidest() allows it; any other width takes the scalar kernel.
void atanLanesRun(int width, const float* x, float* y, int n);

// The overdrive: out[i] = FastAtan(in[i] * gain + bias) * level, in place
// when out == in.
void atanLanesOverdrive(int width, const float* in, float* out, int n, float gain, float bias, float level);
