// The package as a user gets it: npm pack makes the tarball, npm install
// puts it into an empty project offline, and there the Node example renders
// the demo as qxhost does and the TypeScript example passes
// tsc --noEmit --strict (typescript at the version this folder's
// package-lock pins, installed by the test stage: KESTRUNE_TSC).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { EXAMPLES, PACKAGE, SONGS, TSC, qxhostPcm, sha256 } from './helpers.mjs';

const work = mkdtempSync(join(tmpdir(), 'kestrune-npm-'));
after(() => rmSync(work, { recursive: true, force: true }));
// npm's cache and settings of its own: nothing from this machine's.
const npmEnv = {
  ...process.env, npm_config_cache: join(work, 'cache'), npm_config_userconfig: join(work, 'npmrc'),
  npm_config_offline: 'true', npm_config_audit: 'false', npm_config_fund: 'false', npm_config_update_notifier: 'false',
};
const npm = (args, cwd) => execFileSync('npm', args, { cwd, env: npmEnv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

const version = JSON.parse(readFileSync(join(PACKAGE, 'package.json'), 'utf8')).version;
const tarball = join(work, `kestrune-${version}.tgz`);
const project = join(work, 'project');

test('npm pack makes kestrune-VERSION.tgz with the module, its types and the bank', () => {
  const packed = JSON.parse(npm(['pack', '--json', '--pack-destination', work, PACKAGE], work));
  assert.equal(packed[0].filename, `kestrune-${version}.tgz`);
  const names = packed[0].files.map((f) => f.path);
  for (const name of ['package.json', 'kestrune.mjs', 'kestrune.d.ts', 'kestrune-core.mjs', 'kestrune.wasm',
    'waves.mjs', 'waves.d.ts', 'waves/000.dat', 'waves/255.dat', 'README.md', 'LICENSE']) {
    assert.ok(names.includes(name), `${name} is not in the tarball`);
  }
  assert.equal(names.filter((n) => n.startsWith('waves/')).length, 256);
  assert.deepEqual(readdirSync(work).filter((n) => n.endsWith('.tgz')), [`kestrune-${version}.tgz`]);
});

test('installed offline into an empty project, the Node example renders the demo as qxhost does', () => {
  execFileSync('mkdir', ['-p', project]);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'uses-kestrune', private: true, type: 'module' }));
  npm(['install', '--offline', tarball], project);
  copyFileSync(join(EXAMPLES, 'render_wav.mjs'), join(project, 'render_wav.mjs'));
  for (const passes of ['1', '2']) {
    const out = join(project, `demo-${passes}.wav`);
    execFileSync(process.execPath, ['render_wav.mjs', join(SONGS, 'demo.org'), out, passes], { cwd: project });
    const wav = readFileSync(out);
    assert.equal(wav.subarray(0, 4).toString('ascii'), 'RIFF');
    const loops = passes === '1' ? [] : ['--loops', passes];
    assert.equal(sha256(wav.subarray(44)), sha256(qxhostPcm(join(SONGS, 'demo.org'), ...loops)), `${passes} passes`);
  }
  // A song that cannot open leaves the output as it was.
  writeFileSync(join(project, 'kept.wav'), 'keep');
  assert.throws(() => execFileSync(process.execPath, ['render_wav.mjs', join(work, 'absent.org'), 'kept.wav'],
    { cwd: project, stdio: 'pipe' }));
  assert.equal(readFileSync(join(project, 'kept.wav'), 'utf8'), 'keep');
});

test('the TypeScript example passes tsc --noEmit --strict on the installed types', () => {
  copyFileSync(join(EXAMPLES, 'song_to_wav.ts'), join(project, 'song_to_wav.ts'));
  // The MIDI call and its options, which the example does not use.
  writeFileSync(join(project, 'midi.ts'), "import { MidiLoop, Song, type MidiOptions } from 'kestrune';\n"
    + 'export function midi(song: Song): Uint8Array {\n'
    + '  const options: MidiOptions = { loop: MidiLoop.PASSES, passes: 2, muted: 0x200, program: [81], drumKey: [0, 38] };\n'
    + '  return song.writeMidi(options);\n}\n');
  execFileSync(process.execPath, [TSC, '--noEmit', '--strict', '--target', 'es2022',
    '--module', 'nodenext', '--moduleResolution', 'nodenext', '--lib', 'es2022,dom',
    'song_to_wav.ts', 'midi.ts'], { cwd: project, stdio: 'pipe' });
  // And a type error is caught: the types are really read.
  writeFileSync(join(project, 'wrong.ts'), "import { Song } from 'kestrune';\nconst n: string = Song.open(new Uint8Array(1), null as never).length;\n");
  assert.throws(() => execFileSync(process.execPath, [TSC, '--noEmit', '--strict',
    '--module', 'nodenext', '--moduleResolution', 'nodenext', 'wrong.ts'], { cwd: project, stdio: 'pipe' }),
  (e) => /TS2322/.test(e.stdout.toString()));
});
