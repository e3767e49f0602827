// SPDX-License-Identifier: MIT
// Validates glTF files with the Khronos glTF-Validator: prints each file's
// errors and warnings, one a line, and exits 1 when any file has one.
// Usage: node tools/gltf-validate/validate.js FILE.glb|FILE.gltf...
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

async function validate(file) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
        uri: path.basename(file),
        maxIssues: 0,
        externalResourceFunction: (uri) =>
            fs.promises.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri))),
    });
    const bad = report.issues.messages.filter((m) => m.severity <= 1);
    for (const m of bad) {
        console.log(`${file}: ${m.severity === 0 ? 'error' : 'warning'} ${m.code} ${m.pointer || ''}: ${m.message}`);
    }
    const i = report.issues;
    console.log(`${file}: ${i.numErrors} errors, ${i.numWarnings} warnings, ${i.numInfos} infos, ${i.numHints} hints`);
    return bad.length === 0;
}

(async () => {
    const files = process.argv.slice(2);
    if (files.length === 0) {
        console.error('usage: validate.js FILE...');
        process.exit(2);
    }
    let good = true;
    for (const file of files) {
        try {
            good = (await validate(file)) && good;
        } catch (error) {
            console.log(`${file}: cannot be validated: ${error}`);
            good = false;
        }
    }
    process.exit(good ? 0 : 1);
})();
