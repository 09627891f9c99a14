// A loopback stub for the online services in page tests: answers each path as told and records
// every request. Over HTTPS its certificate is made by openssl for 127.0.0.1, and the test host
// is told to trust it with --ca-file, so the program's certificate checks stay on.
import { execFileSync } from "node:child_process";
import { createServer as createHttp } from "node:http";
import { createServer as createHttps } from "node:https";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function makeCert(dir = mkdtempSync(join(tmpdir(), "kivo-cert-"))) {
  const cert = join(dir, "cert.pem");
  const key = join(dir, "key.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=kivo-page-test", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert], { stdio: "ignore" });
  return { cert, key };
}

export async function startStub(cert) {
  const routes = new Map();
  const requests = [];
  const handler = (req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      requests.push({ method: req.method, path: req.url, headers: req.headers, body: Buffer.concat(chunks).toString("utf8") });
      const r = routes.get(req.url.split("?")[0]) ?? { status: 404, body: "" };
      res.writeHead(r.status, { "Content-Type": "text/plain" });
      res.end(r.body ?? "");
    });
  };
  const server = cert ? createHttps({ cert: readFileSync(cert.cert), key: readFileSync(cert.key) }, handler) : createHttp(handler);
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const port = server.address().port;
  return {
    port,
    requests,
    url: (path) => `${cert ? "https" : "http"}://127.0.0.1:${port}${path}`,
    route: (path, status, body = "") => routes.set(path, { status, body }),
    close: () => new Promise((ok) => server.close(ok)),
  };
}

// A loopback port that nothing listens on.
export async function closedPort() {
  const s = createHttp();
  await new Promise((ok) => s.listen(0, "127.0.0.1", ok));
  const port = s.address().port;
  await new Promise((ok) => s.close(ok));
  return port;
}
