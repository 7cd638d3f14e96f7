import { useDropzone } from 'react-dropzone';
import { CloudUploadIcon, WarningIcon } from '../shell/icons';
import type { ImportFile } from './archive';

interface Props {
  files: readonly ImportFile[];
  messages: readonly string[];
  disabled: boolean;
  onDrop: (files: File[]) => void;
}

export function ImportDropzone({ files, messages, disabled, onDrop }: Props) {
  const { getRootProps, getInputProps, isDragActive } = useDropzone({ onDrop, disabled, multiple: true });
  const classes = ['importer-dropzone'];
  if (isDragActive) classes.push('is-dragging');
  if (disabled) classes.push('is-disabled');

  let body;
  if (isDragActive) body = <p className="importer-dropzone__prompt">Drop files here</p>;
  else if (files.length > 0)
    body = (
      <>
        <h3 className="importer-dropzone__heading">{files.length === 1 ? 'Import File' : 'Import Files'}</h3>
        <ul className="importer-dropzone__files">
          {files.map((file, i) => (
            <li key={i}>{file.name}</li>
          ))}
        </ul>
      </>
    );
  else
    body = (
      <>
        {messages.length > 0 ? <WarningIcon className="importer-dropzone__icon is-warning" /> : <CloudUploadIcon className="importer-dropzone__icon" />}
        <p className="importer-dropzone__prompt">
          Drag and drop to select files or <span className="importer-dropzone__browse">browse</span> to choose
        </p>
      </>
    );

  return (
    <div {...getRootProps({ className: classes.join(' ') })}>
      <input {...getInputProps({ accept: '.txt,.md,.zip,.json' })} />
      {body}
      {messages.length > 0 && !isDragActive && (
        <ul className="importer-dropzone__messages">
          {messages.map((message, i) => (
            <li key={i}>{message}</li>
          ))}
        </ul>
      )}
    </div>
  );
}
