// Drives `computer-use mcp` with the official MCP client SDK against the real provider on the embedded default
// desktop: the handshake, the tool list and its schemas, observation with text and image, argument errors,
// an action tool, ending the session, and a provider that goes away and comes back.
// Run by ctest with CORVANE_CLIENT_EXECUTABLE and CORVANE_EXECUTABLE set.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';

import Ajv from 'ajv';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ListToolsResultSchema } from '@modelcontextprotocol/sdk/types.js';

const clientExecutable = process.env.CORVANE_CLIENT_EXECUTABLE;
const providerExecutable = process.env.CORVANE_EXECUTABLE;
assert.ok(clientExecutable && providerExecutable, 'CORVANE_CLIENT_EXECUTABLE and CORVANE_EXECUTABLE must be set');

const expectedTools = [
  'list_apps', 'list_windows', 'get_app_state', 'click', 'perform_secondary_action', 'set_value', 'type_text',
  'press_key', 'hotkey', 'paste_text', 'scroll', 'drag',
];

function baseEnvironment(extra) {
  const environment = { PATH: process.env.PATH ?? '/usr/bin:/bin', ...extra };
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS']) {
    if (process.env[name]) environment[name] = process.env[name];
  }
  return environment;
}

async function connect(args, environment) {
  const transport = new StdioClientTransport({
    command: clientExecutable, args: ['mcp', ...args], env: baseEnvironment(environment), stderr: 'inherit',
  });
  const client = new Client({ name: 'corvane-mcp-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

function textOf(result) {
  return result.content.filter((item) => item.type === 'text').map((item) => item.text).join('\n');
}

async function eventually(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) assert.fail(`timed out waiting until ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/// The process ids whose command line mentions `needle`.
function processesMentioning(needle) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const commandLine = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (commandLine.includes(needle)) found.push({ pid: Number(entry), commandLine });
    } catch {
      // The process ended while we looked.
    }
  }
  return found;
}

test('a spawned provider serves a whole session, and ends with it', async (t) => {
  const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'cu-mcp-sdk-'));
  t.after(() => fs.rmSync(temporary, { recursive: true, force: true }));
  const { client } = await connect(['--spawn'], { TMPDIR: temporary });

  await t.test('initialize names the server and offers tools', () => {
    assert.equal(client.getServerVersion().name, 'corvane-computer-use');
    assert.ok(client.getServerCapabilities().tools, 'tools capability');
    assert.match(client.getInstructions(), /get_app_state/);
    assert.match(client.getInstructions(), /suspected_noop/, 'the verdicts are told once, in the instructions');
  });

  await t.test('the provider runs privately: directory 0700, token 0600, token never on a command line', () => {
    const [directory] = fs.readdirSync(temporary);
    assert.ok(directory, 'a private directory in TMPDIR');
    const directoryPath = path.join(temporary, directory);
    assert.equal(fs.statSync(directoryPath).mode & 0o777, 0o700);
    const tokenPath = path.join(directoryPath, 'token');
    assert.equal(fs.statSync(tokenPath).mode & 0o777, 0o600);
    const token = fs.readFileSync(tokenPath, 'utf8').trim();
    assert.match(token, /^[0-9a-f]{64}$/);
    const providers = processesMentioning(directoryPath);
    assert.equal(providers.length, 1, 'one provider process serves the private socket');
    assert.ok(!providers[0].commandLine.includes(token), 'the token is not on the command line');
  });

  await t.test('every tool has a valid input schema, actions an output schema, and the list stays small', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((tool) => tool.name), expectedTools);
    const ajv = new Ajv({ strict: true, allErrors: true });
    for (const tool of tools) {
      assert.ok(tool.description.length > 40, `${tool.name} has a description`);
      const schema = tool.inputSchema;
      assert.equal(schema.type, 'object');
      assert.equal(schema.additionalProperties, false, `${tool.name} refuses unknown arguments`);
      const validate = ajv.compile(schema);
      for (const [name, property] of Object.entries(schema.properties ?? {})) {
        assert.ok(['string', 'integer', 'number', 'boolean'].includes(property.type), `${tool.name}.${name} type`);
      }
      if (tool.outputSchema) ajv.compile(tool.outputSchema);
      for (const name of schema.required ?? []) assert.ok(schema.properties[name], `${tool.name} requires ${name}`);
      if (tool.name !== 'list_apps') assert.equal(validate({}), false, `${tool.name} needs arguments`);
    }
    const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
    const windowId = byName.get_app_state.inputSchema.properties.windowId;
    assert.deepEqual([windowId.type, windowId.minimum, windowId.maximum], ['integer', 0, 4294967295]);
    assert.deepEqual(byName.click.inputSchema.properties.mouseButton.enum, ['left', 'right', 'middle']);
    for (const [name, property] of Object.entries(byName.get_app_state.inputSchema.properties)) {
      assert.ok(property.description.length > 5, `get_app_state.${name} is described`);
    }
    assert.doesNotMatch(byName.click.description, /suspected_noop/);
    assert.match(byName.click.inputSchema.properties.restoreWindow.description, /raise/);
    assert.equal(byName.click.outputSchema.properties.delivery.enum.length, 2);
    const listed = await client.request({ method: 'tools/list', params: {} }, ListToolsResultSchema);
    assert.ok(JSON.stringify(listed).length < 12000, 'tools/list stays under 12 kB');
    assert.equal(byName.get_app_state.annotations.readOnlyHint, true);
  });

  await t.test('get_app_state answers with the tree text and a PNG screenshot', async () => {
    const result = await client.callTool({ name: 'get_app_state', arguments: { app: 'Preferences' } });
    assert.ok(!result.isError, textOf(result));
    const [text, image] = result.content;
    assert.equal(text.type, 'text');
    assert.match(text.text, /^App=org\.example\.preferences \(pid 503\)\nWindow: "General", App: Preferences\./);
    assert.match(text.text, /\n\t1 check box \(settable\) Show hidden files, Value: 0\n/);
    assert.equal(image.type, 'image');
    assert.equal(image.mimeType, 'image/png');
    const png = Buffer.from(image.data, 'base64');
    assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
    const shot = result.structuredContent.screenshot;
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [shot.width, shot.height]);
    assert.equal(shot.data, undefined, 'the image travels once, as image content');
    assert.equal(result.structuredContent.snapshot.elementCount, 10);
    assert.equal(result.structuredContent.snapshot.window.title, 'General');
  });

  await t.test('bad arguments and provider errors are tool errors the model can read', async () => {
    const cases = [
      [{ app: 'Preferences', windowId: -1 }, /^invalid arguments for get_app_state: windowId must be at least 0$/],
      [{ app: 'Preferences', windowIndex: 'first' }, /windowIndex must be a number/],
      [{ app: 'Preferences', elementIndex: 3 }, /unknown argument 'elementIndex'/],
      [{}, /missing required argument app/],
      [{ app: 'NoSuchApp' }, /^app_not_found: /],
      [{ app: 'com.bitwarden.desktop' }, /^app_blocked: app 'com\.bitwarden\.desktop' is blocked for safety$/],
    ];
    for (const [args, expected] of cases) {
      const result = await client.callTool({ name: 'get_app_state', arguments: args });
      assert.equal(result.isError, true, JSON.stringify(args));
      assert.match(textOf(result), expected);
    }
  });

  await t.test('an action tool passes its arguments to the provider and maps the answer', async () => {
    const result = await client.callTool({
      name: 'click', arguments: { app: 'Preferences', elementIndex: 1, noScreenshot: true },
    });
    assert.notEqual(result.isError, true, textOf(result));
    const action = result.structuredContent;
    assert.equal(action.delivery, 'background');
    assert.equal(typeof action.path, 'string');
    assert.equal(action.targetWindowId, 3001);
    assert.match(textOf(result), /^click: /);
    assert.match(textOf(result), /\n0 window General\n/);
    const unasked = await client.callTool({ name: 'click', arguments: { app: 'Preferences', elementIndex: 1 } });
    assert.deepEqual(unasked.content.map((item) => item.type), ['text'], 'an action answers without a screenshot');
  });

  await t.test('provider errors speak in the tool\'s terms', async () => {
    const result = await client.callTool({
      name: 'get_app_state', arguments: { app: 'Preferences', rootElementIndex: 1, session: 'never-observed' },
    });
    assert.equal(result.isError, true);
    assert.match(textOf(result), /^element_not_found: rootElementIndex needs a get_app_state snapshot/);
  });

  await t.test('list_apps and list_windows carry the listing as structured content', async () => {
    const apps = await client.callTool({ name: 'list_apps', arguments: {} });
    assert.ok(apps.structuredContent.apps.some((app) => app.name === 'Scribe'));
    assert.match(textOf(apps), /^Scribe \(org\.example\.scribe, pid 501\)$/m);
    const windows = await client.callTool({ name: 'list_windows', arguments: { app: 'Preferences' } });
    assert.deepEqual(windows.structuredContent.windows.map((window) => window.id), [3001, 3002]);
  });

  await t.test('the end of input ends the server, the provider and its private directory', async () => {
    const [directory] = fs.readdirSync(temporary);
    const providers = processesMentioning(path.join(temporary, directory));
    await client.close();
    await eventually(() => fs.readdirSync(temporary).length === 0, 'the private directory is removed');
    for (const { pid } of providers) {
      assert.throws(() => process.kill(pid, 0), undefined, `provider ${pid} has ended`);
    }
  });
});

/// A provider run the way a host runs it: its own socket and token file.
class HostedProvider {
  constructor(directory) {
    this.socket = path.join(directory, 'provider.sock');
    this.token = path.join(directory, 'token');
    fs.writeFileSync(this.token, 'host-token\n', { mode: 0o600 });
  }

  async start() {
    fs.rmSync(this.socket, { force: true });
    this.process = spawn(providerExecutable, ['--agent', this.socket, '--token-file', this.token], {
      stdio: ['ignore', 'inherit', 'inherit'], env: baseEnvironment({}),
    });
    await eventually(() => fs.existsSync(this.socket), 'the provider has bound its socket');
  }

  async stop() {
    if (!this.process || this.process.exitCode !== null || this.process.signalCode !== null) return;
    const ended = new Promise((resolve) => this.process.once('exit', resolve));
    this.process.kill('SIGTERM');
    await ended;
  }
}

test('a provider that goes away gives tool errors, and serves again when it is back', async (t) => {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'cu-mcp-host-'));
  const provider = new HostedProvider(directory);
  t.after(async () => {
    await provider.stop();
    fs.rmSync(directory, { recursive: true, force: true });
  });
  await provider.start();
  const { client } = await connect([], {
    CORVANE_COMPUTER_USE_SOCKET: provider.socket, CORVANE_COMPUTER_USE_TOKEN_FILE: provider.token,
  });
  t.after(() => client.close());

  const first = await client.callTool({ name: 'list_apps', arguments: {} });
  assert.ok(!first.isError, textOf(first));

  await provider.stop();
  const gone = await client.callTool({ name: 'list_apps', arguments: {} });
  assert.equal(gone.isError, true);
  assert.match(textOf(gone), /^provider_unavailable: .*(not reachable|went away)/);
  const stillGone = await client.callTool({ name: 'get_app_state', arguments: { app: 'Scribe' } });
  assert.match(textOf(stillGone), /^provider_unavailable: the computer-use provider is not reachable/);

  await provider.start();
  const back = await client.callTool({ name: 'get_app_state', arguments: { app: 'Preferences', noScreenshot: true } });
  assert.ok(!back.isError, textOf(back));
  assert.match(textOf(back), /\n0 window General\n/);
  assert.equal(back.content.length, 1, 'no image when noScreenshot is true');

  // A provider restarted between two calls serves the next call at once: the closed connection is noticed
  // before the request is sent.
  await provider.stop();
  await provider.start();
  const afterRestart = await client.callTool({ name: 'list_windows', arguments: { app: 'Scribe' } });
  assert.ok(!afterRestart.isError, textOf(afterRestart));
});

test('a server killed outright leaves neither its provider nor its private directory behind', async (t) => {
  const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'cu-mcp-kill-'));
  t.after(() => fs.rmSync(temporary, { recursive: true, force: true }));
  const { client, transport } = await connect(['--spawn'], { TMPDIR: temporary });
  t.after(() => client.close());
  const apps = await client.callTool({ name: 'list_apps', arguments: {} });
  assert.ok(!apps.isError, textOf(apps));
  const [directory] = fs.readdirSync(temporary);
  const providers = processesMentioning(path.join(temporary, directory));
  assert.equal(providers.length, 1);

  process.kill(transport.pid, 'SIGKILL');
  await eventually(() => fs.readdirSync(temporary).length === 0, 'the private directory is removed');
  await eventually(() => {
    try {
      process.kill(providers[0].pid, 0);
      return false;
    } catch {
      return true;
    }
  }, 'the provider has ended');
});
