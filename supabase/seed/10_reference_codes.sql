-- The shared reference lists. Run with psql from this folder (the paths are relative).
-- Loading twice replaces the lists.

create temporary table ewc_load (code text, description text, hazardous boolean);
\copy ewc_load (code, description, hazardous) from 'ewc_codes.csv' with (format csv, header true)
insert into public.wtn_ref_ewc_codes (code, description, is_hazardous)
select btrim(code), btrim(description), coalesce(hazardous, false) from ewc_load
on conflict (code) do update
  set description = excluded.description, is_hazardous = excluded.is_hazardous;

create temporary table dr_load (code text, description text);
\copy dr_load (code, description) from 'dr_codes.csv' with (format csv, header true)
insert into public.dwt_dr_codes (code, description)
select btrim(code), btrim(description) from dr_load
on conflict (code) do update set description = excluded.description;

drop table ewc_load;
drop table dr_load;
