import { isCollaboratorAddress } from '../core/note-model';
import { Dialog } from '../shell/Dialog';
import { useAppDispatch, useAppSelector } from '../shell/store-hooks';
import './tags.css';

const NONE: readonly string[] = [];

/**
 * The screen behind the tag field's e-mail hint: the open note's collaborator
 * addresses, which have no chips, with a way to take each off the note.
 */
export function CollaboratorsDialog() {
  const dispatch = useAppDispatch();
  const noteId = useAppSelector((state) => state.ui.openedNote);
  const tags = useAppSelector((state) => (noteId === null ? undefined : state.data.notes.get(noteId)?.tags)) ?? NONE;
  const addresses = tags.filter(isCollaboratorAddress);

  return (
    <Dialog className="collaborators" title="Collaborate" onDone={() => dispatch({ type: 'CLOSE_DIALOG' })}>
      {addresses.length === 0 ? (
        <p className="collaborators__text">This note has no collaborators. Add one by typing an e-mail address into the tag field.</p>
      ) : (
        <>
          <p className="collaborators__text">Collaborators on this note:</p>
          <ul className="collaborators__list">
            {addresses.map((address) => (
              <li key={address} className="collaborators__item">
                <span className="collaborators__address">{address}</span>
                <button
                  type="button"
                  className="button button-borderless collaborators__remove"
                  aria-label={`Remove ${address}`}
                  onClick={() => noteId !== null && dispatch({ type: 'REMOVE_NOTE_TAG', noteId, tagName: address })}
                >
                  Remove
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </Dialog>
  );
}
