// Parses a PowerShell script with the tree-sitter PowerShell grammar and lists every syntax
// error. The worker script cannot run on a machine without Windows PowerShell; this at least
// catches a script that would not parse. Usage: node syntax.mjs <script.ps1>
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { Language, Parser } from 'web-tree-sitter';

const require = createRequire(import.meta.url);
await Parser.init();
const grammar = require.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm');
const parser = new Parser();
parser.setLanguage(await Language.load(grammar));

const source = fs.readFileSync(process.argv[2], 'utf8');
let problems = 0;
(function walk(node) {
  if (node.type === 'ERROR' || node.isMissing) {
    problems++;
    const at = `${node.startPosition.row + 1}:${node.startPosition.column + 1}`;
    const text = source.slice(node.startIndex, Math.min(node.endIndex, node.startIndex + 60));
    console.log(`${node.isMissing ? 'missing' : 'error'} at ${at}: ${JSON.stringify(text)}`);
  }
  for (let i = 0; i < node.childCount; i++) walk(node.child(i));
})(parser.parse(source).rootNode);
console.log(problems ? `${problems} syntax problems` : 'no syntax problems');
process.exit(problems ? 1 : 0);
