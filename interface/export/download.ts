// Hands a block of bytes to the engine as a download under a given name.
export function offerDownload(blob: Blob, fileName: string, doc: Document = document): void {
  const url = URL.createObjectURL(blob);
  const link = doc.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  doc.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    // The engine has taken its own reference to the blob once the click is handled.
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
}
