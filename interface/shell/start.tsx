import './palette.css';
import './fonts.css';
import './text-colours.css';
import './app.css';
import '../account/sign-in.css';
import { startApp as start } from '../account/startup';

// Mounts the interface: start-up decides between the sign-in flow and the main frame.
export function startApp(container: HTMLElement): void {
  start(container).catch((error: unknown) => console.error(error));
}
