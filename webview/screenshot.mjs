// Takes a screenshot of a walk-through page the way a person would see it:
// serves the page's folder on a local port, opens the page in the system's
// Chromium (Debian's chromium, driven by playwright-core; no browser is
// downloaded), waits until the page has drawn the level, and saves the
// picture; several pages in one browser session.
// Usage: node screenshot.mjs folder width height page.html?query out.png [page out ...]
// Exit code 0 after saving them all, 1 on any failure (the reason on stderr).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const [folder, width, height, ...shots] = process.argv.slice(2);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.glb': 'model/gltf-binary' };

const server = createServer(async (request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://localhost').pathname));
  try {
    const body = await readFile(join(folder, path));
    response.writeHead(200, { 'Content-Type': types[extname(path)] || 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
         '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
         '--disable-sync'],
});
let status = 0;
try {
  for (let i = 0; i + 1 < shots.length; i += 2) {
    const tab = await browser.newPage({ viewport: { width: Number(width), height: Number(height) }, deviceScaleFactor: 1 });
    await tab.goto(`http://127.0.0.1:${server.address().port}/${shots[i]}`);
    await tab.waitForFunction(() => window.walkReady || window.walkError, null, { timeout: 30000 });
    const error = await tab.evaluate(() => window.walkError);
    if (error) throw new Error(`the page failed: ${error}`);
    await tab.screenshot({ path: shots[i + 1] });
    await tab.close();
  }
} catch (error) {
  console.error(String(error.message || error));
  status = 1;
} finally {
  await browser.close();
  server.close();
}
process.exit(status);
