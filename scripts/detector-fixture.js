// Reference head outputs of the person models computed by TensorFlow.js (pure
// JavaScript CPU back end) on one fixed synthetic input, so the OpenCV loader
// can be checked against the framework the models were made for.
// Usage: node detector-fixture.js MODELS_DIR OUT_PREFIX
const fs = require('fs');
const path = require('path');
const tf = require('@tensorflow/tfjs');

const [modelsDir, outPrefix] = process.argv.slice(2);

// The same formula is reproduced by the C++ test.
function pixel(y, x, c) { return (x * 7 + y * 13 + c * 50 + ((x * y) % 31) * 3) % 256; }
function makeInput(h, w, dtype) {
  const data = dtype === 'int32' ? new Int32Array(h * w * 3) : new Float32Array(h * w * 3);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) for (let c = 0; c < 3; c++)
    data[(y * w + x) * 3 + c] = pixel(y, x, c);
  return tf.tensor(data, [1, h, w, 3], dtype);
}

async function load(name) {
  const json = JSON.parse(fs.readFileSync(path.join(modelsDir, name + '.json'), 'utf8'));
  const handler = {
    load: async () => {
      const specs = [];
      const buffers = [];
      for (const group of json.weightsManifest) {
        specs.push(...group.weights);
        for (const p of group.paths) buffers.push(fs.readFileSync(path.join(modelsDir, p)));
      }
      const all = Buffer.concat(buffers);
      return {
        modelTopology: json.modelTopology, format: json.format, generatedBy: json.generatedBy,
        convertedBy: json.convertedBy, signature: json.signature, weightSpecs: specs,
        weightData: all.buffer.slice(all.byteOffset, all.byteOffset + all.byteLength),
      };
    },
  };
  return tf.loadGraphModel(handler);
}

// Every `step`-th cell of NHWC head outputs, all channels of each head.
function sample(tensors, step) {
  const out = [];
  for (const t of tensors) {
    const [, h, w, c] = t.shape;
    const d = t.dataSync();
    for (let y = 0; y < h; y += step) for (let x = 0; x < w; x += step)
      for (let k = 0; k < c; k++) out.push(d[(y * w + x) * c + k]);
  }
  return out;
}

const cases = [
  { model: 'movenet-multipose', h: 192, w: 256, dtype: 'int32', step: 4,
    heads: ['center_0/conv2d_4', 'box_scale_0/conv2d_5', 'box_offset_0/conv2d_6',
            'kpt_heatmap_0/conv2d_7', 'kpt_regress_0/conv2d_8', 'kpt_offset_0/conv2d_9']
      .map((h) => `StatefulPartitionedCall/${h}/BiasAdd`) },
  { model: 'centernet', h: 512, w: 512, dtype: 'float32', step: 8,
    heads: ['tower_0/keypoints', 'tower_0/wh'] },
  { model: 'movenet-lightning', h: 192, w: 192, dtype: 'int32', step: 4,
    heads: ['center_0/conv2d_4', 'kpt_heatmap_0/conv2d_5', 'kpt_regress_0/conv2d_6',
            'kpt_offset_0/conv2d_7']
      .map((h) => `StatefulPartitionedCall/${h}/BiasAdd`) },
];

(async () => {
  await tf.setBackend('cpu');
  const index = [];
  const values = [];
  for (const c of cases) {
    const model = await load(c.model);
    const outs = model.execute(makeInput(c.h, c.w, c.dtype), c.heads);
    const list = Array.isArray(outs) ? outs : [outs];
    const v = sample(list, c.step);
    index.push({ model: c.model, height: c.h, width: c.w, step: c.step, heads: c.heads,
                 channels: list.map((t) => t.shape[3]), offset: values.length, count: v.length });
    values.push(...v);
  }
  fs.writeFileSync(outPrefix + '.json', JSON.stringify({ cases: index }, null, 1) + '\n');
  fs.writeFileSync(outPrefix + '.bin', Buffer.from(new Float32Array(values).buffer));
  console.log(`wrote ${values.length} reference values`);
})();
