import { startApp } from './shell/start';

startApp(document.getElementById('root')!);
