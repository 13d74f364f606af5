-- Staged rows become notes and dockets in one request per batch, each row in one
-- transaction with its number and the marking of its staged row.
--
-- Written as separate requests (number, insert, mark), a client killed or cut off
-- between the insert and the mark left a note whose staged row was still in the
-- queue, and the next submission made a second one; numbers drawn for rows that were
-- never written were lost. Now a row's number, its record and its mark commit or
-- roll back together, and a record names the staged row it was made from, which no
-- second record of the same table may name again.

-- The staged row a note or docket was made from (null: made some other way).
alter table public.wtn_notes add column if not exists staging_id uuid;
alter table public.tw_dockets add column if not exists staging_id uuid;
create unique index if not exists wtn_notes_staging_id_key
  on public.wtn_notes (staging_id) where staging_id is not null;
create unique index if not exists tw_dockets_staging_id_key
  on public.tw_dockets (staging_id) where staging_id is not null;

-- A writer may only name a staged row it can see: a guessed id of another account's
-- row would otherwise claim that row for good.
create trigger wtn_notes_staging_ref before insert or update of staging_id on public.wtn_notes
  for each row execute function tarnwick_private.guard_references('staging_id', 'wtn_import_staging');
create trigger tw_dockets_staging_ref before insert or update of staging_id on public.tw_dockets
  for each row execute function tarnwick_private.guard_references('staging_id', 'wtn_import_staging');

-- The same numbers as before, found in one index probe per number: the check of a
-- taken number starts at the counter's candidate instead of reading every note of the
-- account under the prefix (which grew with the account's history). Only the
-- caller's account's notes count as taken, and each account keeps its own counter,
-- so no other account can slow or block this one.
create or replace function public.generate_unique_note_number(p_user_id uuid, p_prefix_text text)
returns text
language plpgsql
volatile security definer
set search_path = ''
as $$
declare
  caller uuid := auth.uid();
  account uuid;
  pfx text := btrim(p_prefix_text);
  first_try bigint;
  n bigint;
  candidate text;
begin
  if caller is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  account := tarnwick_private.current_admin_id();
  if p_user_id is null or (p_user_id <> caller and p_user_id is distinct from account) then
    raise exception 'p_user_id is not the caller or the caller''s account'
      using errcode = '42501';
  end if;
  if pfx is null or pfx = '' then
    raise exception 'p_prefix_text must not be empty' using errcode = '22023';
  end if;
  if char_length(pfx) > 16 or pfx ~ '[[:space:][:cntrl:]]' then
    raise exception 'p_prefix_text must be at most 16 characters without white space'
      using errcode = '22023';
  end if;

  -- The counter row's lock queues callers of one account and prefix until commit.
  insert into tarnwick_private.account_note_number_counters as c (admin_id, prefix, last_value)
  values (account, pfx, 1)
  on conflict on constraint account_note_number_counters_pkey
    do update set last_value = c.last_value + 1
  returning c.last_value into first_try;

  n := first_try;
  loop
    candidate := tarnwick_private.note_number_text(pfx, n);
    exit when not exists (
      select 1
        from public.wtn_notes w
       where tarnwick_private.note_account_id(w.primary_admin_id, w.user_id) = account
         and (w.note_number collate "C") = (candidate collate "C"));
    n := n + 1;
  end loop;

  if n > first_try then
    update tarnwick_private.account_note_number_counters c
       set last_value = n
     where c.admin_id = account and c.prefix = pfx;
  end if;
  return candidate;
end
$$;

revoke all on function public.generate_unique_note_number(uuid, text) from public, anon;
grant execute on function public.generate_unique_note_number(uuid, text) to authenticated;

-- Writes a batch of staged rows. p_rows is a list of
--   {staging_id, kind: "wtn" | "docket", prefix (notes), processed_at, record}
-- where record is the note or docket row without its number. Each row runs in its
-- own savepoint: its number is drawn, its record inserted, a docket's season ticket
-- linked, and its staged row marked "imported", or none of these happens and only
-- that row fails. A row already imported (by an earlier call whose answer was lost)
-- is reported as done with the number it was given, and nothing is written for it.
-- Answer: one entry per row, in order:
--   {staging_id, outcome: "written" | "done" | "failed", kind, id, number, error, code}.
-- Invoker rights: every read and write passes the caller's own policies; the number
-- functions check the ids they are given against the caller's account.
create or replace function public.process_staged_batch(p_rows jsonb)
returns jsonb
language plpgsql
volatile security invoker
set search_path = ''
as $$
declare
  caller uuid := auth.uid();
  account uuid;
  item jsonb;
  rec jsonb;
  answer jsonb := '[]'::jsonb;
  sid uuid;
  row_kind text;
  staged_status text;
  staged_wtn uuid;
  staged_number text;
  done_kind text;
  num text;
  new_id uuid;
  ticket uuid;
  at timestamptz;
begin
  if caller is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  if p_rows is null or jsonb_typeof(p_rows) <> 'array' then
    raise exception 'p_rows must be a list of rows' using errcode = '22023';
  end if;
  if jsonb_array_length(p_rows) > 500 then
    raise exception 'p_rows holds at most 500 rows' using errcode = '22023';
  end if;
  account := tarnwick_private.current_admin_id();
  -- One batch of an account at a time: two callers of one account would otherwise
  -- take the note and docket counters in opposite orders and deadlock, and the
  -- numbers of one batch would interleave with the other's.
  perform pg_advisory_xact_lock(hashtextextended('tarnwick.process_staged_batch:' || account::text, 0));

  for item in select e.value from jsonb_array_elements(p_rows) with ordinality as e(value, i) order by e.i
  loop
    sid := null;
    row_kind := item ->> 'kind';
    begin
      sid := (item ->> 'staging_id')::uuid;
      if sid is null then
        raise exception 'the staged row has no id' using errcode = '22023';
      end if;
      if row_kind is null or row_kind not in ('wtn', 'docket') then
        raise exception 'kind must be wtn or docket' using errcode = '22023';
      end if;
      rec := item -> 'record';
      if rec is null or jsonb_typeof(rec) <> 'object' then
        raise exception 'the row has no record to write' using errcode = '22023';
      end if;

      select s.status, s.wtn_id, s.wtn_note_number into staged_status, staged_wtn, staged_number
        from public.wtn_import_staging s
       where s.id = sid
         for update;
      if not found then
        -- The same answer for a removed row and another account's.
        raise exception 'the staged row was not found (it was removed, or it is not this account''s)'
          using errcode = 'P0002';
      end if;

      if staged_status in ('imported', 'processed') then
        done_kind := case
          when staged_wtn is not null then 'wtn'
          when exists (select 1 from public.tw_dockets d where d.staging_id = sid) then 'docket'
          when exists (select 1 from public.wtn_notes w where w.staging_id = sid) then 'wtn'
          else row_kind end;
        answer := answer || jsonb_build_object('staging_id', sid, 'outcome', 'done', 'kind', done_kind,
                                               'id', staged_wtn, 'number', staged_number);
        continue;
      end if;

      at := coalesce((item ->> 'processed_at')::timestamptz, now());
      if row_kind = 'wtn' then
        num := public.generate_unique_note_number((rec ->> 'user_id')::uuid, item ->> 'prefix');
        insert into public.wtn_notes
          (user_id, created_by, primary_admin_id, note_number, note_type, status, producer_details,
           carrier_details, consignee_details, waste_details, transfer_details, signatures, dwt_status,
           dwt_id, staging_id)
        select r.user_id, r.created_by, r.primary_admin_id, num, coalesce(r.note_type, 'single'),
               coalesce(r.status, 'draft'), r.producer_details, r.carrier_details, r.consignee_details,
               r.waste_details, r.transfer_details, r.signatures, coalesce(r.dwt_status, 'pending'),
               r.dwt_id, sid
          from jsonb_populate_record(null::public.wtn_notes, rec) r
        returning id into new_id;
        update public.wtn_import_staging s
           set status = 'imported', wtn_id = new_id, wtn_note_number = num,
               processed_at = at, processed_by = caller
         where s.id = sid;
      else
        num := public.generate_user_docket_number((rec ->> 'primary_admin_id')::uuid);
        insert into public.tw_dockets
          (docket_number, user_id, created_by, primary_admin_id, season_ticket_id, status, dwt_status,
           updated_at, company_name, producer_details, haulier_name, carrier_details, receiver_name,
           consignee_details, product_name, ewc_code, waste_description, waste_type, waste_contained,
           recovery_code, is_hazardous, tare_weight_kg, gross_weight_kg, net_weight_kg, date_in,
           vehicle_reg, weighbridge_ref, comments, signature_data, staging_id)
        select num, r.user_id, r.created_by, r.primary_admin_id, r.season_ticket_id,
               coalesce(r.status, 'active'), coalesce(r.dwt_status, 'pending'), coalesce(r.updated_at, now()),
               r.company_name, r.producer_details, r.haulier_name, r.carrier_details, r.receiver_name,
               r.consignee_details, r.product_name, r.ewc_code, r.waste_description, r.waste_type,
               r.waste_contained, r.recovery_code, coalesce(r.is_hazardous, false), r.tare_weight_kg,
               r.gross_weight_kg, r.net_weight_kg, r.date_in, r.vehicle_reg, r.weighbridge_ref,
               r.comments, r.signature_data, sid
          from jsonb_populate_record(null::public.tw_dockets, rec) r
        returning id, season_ticket_id into new_id, ticket;
        if ticket is not null then
          -- The link is a convenience: the docket stands without it.
          begin
            update public.wtn_notes w set generated_docket_number = num where w.id = ticket;
          exception when others then
            null;
          end;
        end if;
        update public.wtn_import_staging s
           set status = 'imported', wtn_id = null, wtn_note_number = num,
               processed_at = at, processed_by = caller
         where s.id = sid;
      end if;
      if not found then
        raise exception 'the staged row could not be marked as imported (no such row, or no access)'
          using errcode = '42501';
      end if;
      answer := answer || jsonb_build_object('staging_id', sid, 'outcome', 'written', 'kind', row_kind,
                                             'id', new_id, 'number', num);
    exception when others then
      answer := answer || jsonb_build_object('staging_id', coalesce(sid::text, item ->> 'staging_id'),
                                             'outcome', 'failed', 'kind', row_kind, 'error', sqlerrm,
                                             'code', sqlstate);
    end;
  end loop;
  return answer;
end
$$;

revoke all on function public.process_staged_batch(jsonb) from public, anon;
grant execute on function public.process_staged_batch(jsonb) to authenticated;
