// Drives `tavrin mcp` with the official MCP TypeScript SDK's client over its stdio transport:
// lists the tools, searches, lists and reads a meeting resource, closes, and checks that the
// server ended with status 0. Usage: node client.mjs TAVRIN MEETINGS_DIR
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [tavrin, meetingsDir] = process.argv.slice(2);
const sdk = JSON.parse(readFileSync(new URL('./node_modules/@modelcontextprotocol/sdk/package.json', import.meta.url)));
console.log(`MCP SDK ${sdk.version}, node ${process.version}`);

function check(condition, what) {
  if (!condition) {
    console.error(`FAILED: ${what}`);
    process.exit(1);
  }
}

const transport = new StdioClientTransport({
  command: tavrin,
  args: ['mcp', '--meetings-dir', meetingsDir],
  env: { ...process.env, TZ: 'UTC' },
  stderr: 'inherit',
});
const client = new Client({ name: 'tavrin-test', version: '1.0.0' });
await client.connect(transport);
const child = transport._process;

const tools = (await client.listTools()).tools.map((t) => t.name);
check(JSON.stringify(tools) === JSON.stringify(['get_chapters', 'get_meeting_notes', 'get_transcript', 'list_meetings',
  'search_transcripts']), `tool names ${tools}`);

const search = await client.callTool({ name: 'search_transcripts', arguments: { query: 'Brix' } });
check(search.isError === false, 'search is not an error');
check(search.content[0].text.includes('Budget review'), `search finds the meeting: ${search.content[0].text}`);

const resources = (await client.listResources()).resources;
check(resources.length === 1, `one resource: ${JSON.stringify(resources)}`);
const read = await client.readResource({ uri: resources[0].uri });
check(read.contents[0].text.startsWith('# Budget review'), `the Markdown: ${read.contents[0].text}`);

await client.close();
if (child.exitCode === null && child.signalCode === null) await new Promise((resolve) => child.once('exit', resolve));
check(child.exitCode === 0, `the server's exit status is 0, not ${child.exitCode} (${child.signalCode})`);
console.log('ok');
