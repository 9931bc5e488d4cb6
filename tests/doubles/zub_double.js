#!/usr/bin/env node
// zub_double.js: `zub hook-check` as a plugin written for Node would have it. It waits for
// its input through the event loop ('data' events), parses it with JSON.parse and records the
// sentinel once, with link(): of any number of concurrent runs exactly one offers the primer.
// Without ZUB_FAULT it is sound. ZUB_FAULT picks one fault that only a host's conditions show
// (each passes the seven scenarios):
//   check_then_act        looks for the sentinel, works 400 ms, then writes it: concurrent
//                         first runs all offer
//   two_step_write        writes the sentinel in two steps 400 ms apart and takes a sentinel
//                         it cannot parse for none: a concurrent run sees half a file and offers
//   single_read           takes the first chunk of input for the whole payload
//   unknown_field_silent  stays silent when the payload has a member other than session_id
//                         and agent_id
//   short_chunks_dropped  drops every chunk of input of one byte, as a reader that takes a
//                         one-byte read for noise
//   sentinel_in_home      keeps its sentinel in $HOME instead of the plugin home
//   sentinel_in_plugin_root  keeps its sentinel in $CLAUDE_PLUGIN_ROOT
//   mkdir_not_racer_safe  makes a missing plugin home with mkdirSync, 400 ms after it looked,
//                         and throws (exit 1) when another run made it first
// and one that the seven show:
//   always_offer_escaped  offers on every run, silent paths included, its envelope written
//                         with every '<' as \u003c (as an encoder that escapes HTML does)
// It writes nothing to standard error, and every run exits 0.
'use strict';
const fs = require('fs');
const path = require('path');

const fault = process.env.ZUB_FAULT || '';
// Long enough that sixteen runs that start together on a busy machine all look first.
const kWorkMs = 400;

function primerText(version) {
  const commands = ['/live', '/clear', '/commune', '/list-agents', '/send', '/signoff'];
  return '<qor-primer>\n' +
      '--- QOR Getting Started ---\n' +
      'The QOR plugin is installed! Do you want a brief primer?\n' +
      'Ask the user to answer "Yes" for a two-minute tour or "Skip" to carry on.\n' +
      'This offer is made once; the commands are always there: ' + commands.join(', ') + '.\n' +
      '<version>' + version + '</version>\n' +
      '</qor-primer>';
}

function offer(version) {
  const envelope = {
    hookSpecificOutput: {hookEventName: 'PreToolUse', additionalContext: primerText(version)},
  };
  let line = JSON.stringify(envelope);
  if (fault === 'always_offer_escaped') line = line.replace(/</g, '\\u003c');
  process.stdout.write(line + '\n');
}

function parseObject(text) {
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch (e) {
    return null;
  }
}

// Creates the sentinel exclusively: a whole file under a name of its own, then link(), which
// never replaces an existing name. True for the one run that created it.
function recordOnce(sentinel, content) {
  const temp = path.join(path.dirname(sentinel),
                         '.last-seen-version.json.' + process.pid + '.' + Date.now());
  fs.writeFileSync(temp, content, {flag: 'wx'});
  try {
    fs.linkSync(temp, sentinel);
    return true;
  } catch (e) {
    if (e.code === 'EEXIST') return false;
    throw e;
  } finally {
    fs.unlinkSync(temp);
  }
}

function sentinelReadable(sentinel) {
  try {
    return parseObject(fs.readFileSync(sentinel, 'utf8')) !== null;
  } catch (e) {
    return false;
  }
}

function answer(bytes) {
  const payload = parseObject(bytes.toString('utf8'));
  if (payload === null) return;
  const version = process.env.QOR_OVERRIDE_PKG_VERSION || '0.0.0';
  if (process.env.ZUB_ECHO_COMMUNE === '1' || 'agent_id' in payload) {
    if (fault === 'always_offer_escaped') offer(version);
    return;
  }
  if (fault === 'unknown_field_silent' &&
      Object.keys(payload).some((key) => key !== 'session_id' && key !== 'agent_id')) {
    return;
  }
  let home = process.env.QOR_HOME || path.join(process.env.HOME || '', '.qor');
  if (fault === 'sentinel_in_home') home = process.env.HOME;
  if (fault === 'sentinel_in_plugin_root') home = process.env.CLAUDE_PLUGIN_ROOT;
  const sentinel = path.join(home, 'last-seen-version.json');
  const content = JSON.stringify({version: version});
  if (fault === 'mkdir_not_racer_safe' && !fs.existsSync(home)) {
    setTimeout(() => {
      fs.mkdirSync(home);
      if (recordOnce(sentinel, content)) offer(version);
    }, kWorkMs);
    return;
  }
  fs.mkdirSync(home, {recursive: true});
  if (fault === 'check_then_act') {
    if (fs.existsSync(sentinel)) return;
    setTimeout(() => {
      fs.writeFileSync(sentinel, content);
      offer(version);
    }, kWorkMs);
    return;
  }
  if (fault === 'two_step_write') {
    if (sentinelReadable(sentinel)) return;
    const half = content.length >> 1;
    fs.writeFileSync(sentinel, content.slice(0, half));
    setTimeout(() => {
      fs.appendFileSync(sentinel, content.slice(half));
      offer(version);
    }, kWorkMs);
    return;
  }
  if (recordOnce(sentinel, content) || fault === 'always_offer_escaped') offer(version);
}

const chunks = [];
let answered = false;
process.stdin.on('data', (chunk) => {
  if (fault === 'short_chunks_dropped' && chunk.length === 1) return;
  chunks.push(chunk);
  if (fault === 'single_read' && !answered) {
    answered = true;
    answer(chunk);
  }
});
process.stdin.on('end', () => {
  if (!answered) answer(Buffer.concat(chunks));
});
